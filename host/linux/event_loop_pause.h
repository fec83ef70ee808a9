#pragma once

#include <QTimer>

#include <chrono>
#include <coroutine>

namespace vesk::linux_host {

// `co_await PauseFor(duration)` suspends the calling coroutine while the event loop runs. The timer
// belongs to no object, so the pause ends even when the object whose coroutine waits is gone meanwhile.
class PauseFor {
 public:
  explicit PauseFor(std::chrono::milliseconds duration) : duration_(duration) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) const {
    QTimer::singleShot(duration_, [waiting] { waiting.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  std::chrono::milliseconds duration_;
};

}  // namespace vesk::linux_host
