#pragma once

#include <QObject>

#include <functional>

namespace vesk::host {

// Runs the tunnel's teardown before the host ends: when the event loop ends (the window was closed; Qt
// also ends it from WM_ENDSESSION), when the window reports that Windows is ending the session, and, on
// Windows, on a console close event, which is handed to the window thread and waited for.
class ExitTeardown : public QObject {
  Q_OBJECT

 public:
  // `teardown` runs on the window thread; the default stops the process's tunnel controller.
  explicit ExitTeardown(std::function<void()> teardown = {}, QObject* parent = nullptr);
  ~ExitTeardown() override;

 public slots:
  // Runs the teardown now, on the calling (window) thread. Safe to call more than once.
  void run();

 private:
  std::function<void()> teardown_;
};

}  // namespace vesk::host
