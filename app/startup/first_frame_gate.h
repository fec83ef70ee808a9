#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <qcoro/qcorotask.h>

namespace vesk {

// Start-up work that the first screen does not need (loading the credential store's libraries) waits
// until the window's first frame is on screen. The application's entry point holds the gate while it
// builds the root and releases it after that frame; a program that never holds it finds it open.
class FirstFrameGate : public QObject {
  Q_OBJECT

 public:
  static FirstFrameGate& instance();

  bool isOpen() const { return open_; }
  // Closes the gate; it opens by itself after `longest` if nothing released it by then.
  void hold(std::chrono::milliseconds longest);
  // Opens on the next turn of the event loop, after the work the frame itself queued (its flush, its report).
  void release();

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
