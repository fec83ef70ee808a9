#include "app/services/rate_limited_console.h"

#include <cstdio>

namespace vesk {

RateLimitedConsole::RateLimitedConsole(Sink sink, std::size_t bytesPerPeriod, std::chrono::milliseconds period)
    : sink_(std::move(sink)), bytesPerPeriod_(bytesPerPeriod), period_(period), thread_([this] { run(); }) {}

RateLimitedConsole::~RateLimitedConsole() { stop(); }

void RateLimitedConsole::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RateLimitedConsole::print(QByteArray line) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(line));
      wake_.notify_one();
      return;
    }
  }
  sink_(line);
}

void RateLimitedConsole::waitUntilDrained() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void RateLimitedConsole::writeToStandardError(const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void RateLimitedConsole::run() {
  using Clock = std::chrono::steady_clock;
  std::size_t budget = bytesPerPeriod_;
  Clock::time_point periodStart = Clock::now();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    if (!stopping_ && budget == 0) {
      // Out of budget: wait out the rest of the period (a stop request cuts the wait short).
      wake_.wait_until(lock, periodStart + period_, [this] { return stopping_; });
    }
    if (Clock::now() >= periodStart + period_) {
      budget = bytesPerPeriod_;
      periodStart = Clock::now();
    }
    if (!stopping_ && budget == 0) continue;
    QByteArray line = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    sink_(line);
    const std::size_t cost = static_cast<std::size_t>(line.size()) + 1;
    budget = cost >= budget ? 0 : budget - cost;
    lock.lock();
    writing_ = false;
    if (queue_.empty()) drained_.notify_all();
  }
}

}  // namespace vesk
