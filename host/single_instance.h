#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>

namespace vesk::host {

// One copy of the program per user session. The first start holds a lock file and listens on a local
// socket that only this user may connect to; a later start finds the lock held, asks the holder to bring
// its window to the front and ends. The lock, not the socket, decides: two starts at the same moment
// cannot both win, and a lock left by a copy that died is taken over (QLockFile checks the process).
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  struct Names {
    QString lockFile;
    QString serverName;
  };
  // How long a later start keeps trying to reach a first copy that may still be starting.
  static constexpr std::chrono::milliseconds kHandOverLimit{10000};

  // The per-user (and, on Windows, per-session) names.
  static Names defaultNames();

  explicit SingleInstance(Names names = defaultNames(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the first copy and now listens for later starts. False when another copy
  // holds the lock: it has been asked to show its window (or did not answer within kHandOverLimit).
  bool claim();

 signals:
  // A later start asked for the window.
  void activationRequested();

 private:
  void listen();
  void handOver();
  void acceptConnection();

  Names names_;
  QLockFile lock_;
  QLocalServer server_;
};

}  // namespace vesk::host
