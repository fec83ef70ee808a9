#pragma once

#include <QTimer>
#include <chrono>
#include <coroutine>

namespace vesk {

// `co_await eventLoopDelay{2s}` resumes the coroutine from the event loop once the time has passed.
struct eventLoopDelay {
  std::chrono::milliseconds duration;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) const {
    QTimer::singleShot(duration, [waiting] { waiting.resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace vesk
