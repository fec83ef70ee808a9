#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vesk::host {

class InstancePipeServer;

// One copy of the program per user session. The first start holds a lock file and listens on a channel that
// only this user may open (Linux: a local socket in the 0700 runtime folder; Windows: see
// single_instance_pipe_win32.h); a later start finds the lock held, asks the holder to bring its window to
// the front and ends. The lock, not the channel, decides: two starts at the same moment cannot both win, and
// a lock left by a copy that died is taken over (QLockFile checks the process).
//
// A start as administrator that finds a copy without administrator rights (the one the sign-in started)
// asks it to give way instead: that copy ends as if its window were closed, and the elevated start takes the
// lock once it is free.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  struct Names {
    QString lockFile;
    QString serverName;
  };
  struct Elevation {
    // This copy runs as administrator.
    bool self = false;
    // Replaces the system's answer about the copy that sends a request (the system cannot tell copies of
    // one test apart).
    std::optional<bool> asker;
  };
  // How long a later start keeps trying to reach a first copy that may still be starting.
  static constexpr std::chrono::milliseconds kHandOverLimit{10000};
  // How long an elevated start waits for the copy that gives way to end and free the lock.
  static constexpr std::chrono::milliseconds kTakeOverLimit{10000};

  // The per-user (and, on Windows, per-session) names.
  static Names defaultNames();
  // The system's answer for this process (Windows: TokenElevation); false elsewhere.
  static bool processIsElevated();

  explicit SingleInstance(Names names = defaultNames(), QObject* parent = nullptr);
  SingleInstance(Names names, Elevation elevation, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the first copy, or took the place of a copy that gave way, and now listens for
  // later starts. False when another copy holds the lock: it has been asked to show its window (or did not
  // answer within kHandOverLimit, or did not end within kTakeOverLimit).
  bool claim();

 signals:
  // A later start asked for the window.
  void activationRequested();
  // A start as administrator asked this copy to end and leave the lock to it.
  void yieldRequested();

 private:
  void listen();
  std::optional<QByteArray> ask(QByteArrayView request);
  bool takeOver();
  // The answer to one request line, empty to drop the asker. Called on the channel's thread: the signals are
  // queued onto this object's.
  QByteArray answer(QByteArrayView request, bool askerElevated);
#ifndef Q_OS_WIN
  void acceptConnection();
#endif

  Names names_;
  Elevation elevation_;
  QLockFile lock_;
#ifdef Q_OS_WIN
  std::unique_ptr<InstancePipeServer> pipeServer_;
#else
  QLocalServer server_;
#endif
};

}  // namespace vesk::host
