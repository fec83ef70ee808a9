/*
 * Counts failed sign-ins per key in a sliding time window. refusedFor drops the expired times of
 * all keys before it measures the wait; recordFailure just appends, so callers ask first and
 * record after a failure.
 */
#include "tools/dev_backend/attempt_limiter.h"

#include <algorithm>

namespace vesk::dev {

AttemptLimiter::AttemptLimiter(int limit, std::chrono::milliseconds window)
    : limit_(static_cast<size_t>(std::max(limit, 1))), windowMs_(window.count()) {}

std::optional<int64_t> AttemptLimiter::refusedFor(const std::vector<std::string>& keys, int64_t now) {
  std::lock_guard lock(mutex_);
  forgetBefore(now - windowMs_);
  std::optional<int64_t> wait;
  for (const std::string& key : keys) {
    const auto it = failures_.find(key);
    // With limit 3 and failures at 10, 20, 30 and 40, index 4 - 3 picks 20: once it expires, two
    // remain.
    if (it == failures_.end() || it->second.size() < limit_) continue;
    // The key may try again once enough of its failures have left the window.
    const int64_t until = it->second[it->second.size() - limit_] + windowMs_;
    wait = std::max(wait.value_or(0), until - now);
  }
  return wait;
}

void AttemptLimiter::recordFailure(const std::vector<std::string>& keys, int64_t now) {
  std::lock_guard lock(mutex_);
  for (const std::string& key : keys) failures_[key].push_back(now);
}

void AttemptLimiter::forgetBefore(int64_t start) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    std::deque<int64_t>& times = it->second;
    while (!times.empty() && times.front() <= start) times.pop_front();
    it = times.empty() ? failures_.erase(it) : std::next(it);
  }
}

}  // namespace vesk::dev
