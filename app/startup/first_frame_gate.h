#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <qcoro/qcorotask.h>

namespace vesk {

class VeskVpnApp;

// Start-up work that the first screen does not need (the credential store's libraries, the desktop
// companion) waits until the window's first frame is on screen. The application's entry point holds the gate
// while it builds the root and releases it after that frame; a program that never holds it finds it open.
class FirstFrameGate : public QObject {
  Q_OBJECT

 public:
  static FirstFrameGate& instance();

  bool isOpen() const { return open_; }
  // Closes the gate; it opens by itself after `longest` if nothing released it by then.
  void hold(std::chrono::milliseconds longest);
  // Opens on the next turn of the event loop, after the work the frame itself queued (its flush, its report).
  void release();
  // Releases the gate after `root`'s first frame. The host answers that frame by showing its window, and
  // `root` is connected to the host's report before this call, so the answer comes first: a shown window
  // releases the gate with the root's first paint on screen, one still hidden (a start in the tray) at once.
  void releaseAfterFirstFrameOf(VeskVpnApp* root);

  // Returns once the gate is open; at once when it is.
  static QCoro::Task<void> passed();

 signals:
  void opened();

 private:
  FirstFrameGate();

  bool open_ = true;
  QTimer limit_;
};

}  // namespace vesk
