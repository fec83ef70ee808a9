#pragma once

#include <QTimer>
#include <coroutine>

namespace vesk {

// `co_await nextEventLoopTurn()` resumes the coroutine from the event loop after the events already
// queued (paints among them) were handled.
struct nextEventLoopTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) const {
    QTimer::singleShot(0, [waiting] { waiting.resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace vesk
