#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::dev {

// Failed sign-in attempts per key (an account, an address) in a sliding window: once a key has `limit`
// failures in the window, it is refused until the oldest of them leaves the window. Kept in memory only;
// safe to use from the server's worker threads. Times are milliseconds since the Unix epoch.
class AttemptLimiter {
 public:
  AttemptLimiter(int limit, std::chrono::milliseconds window);

  // When any of the keys is refused: the milliseconds until it may try again. Nothing when all may try.
  std::optional<int64_t> refusedFor(const std::vector<std::string>& keys, int64_t now);
  void recordFailure(const std::vector<std::string>& keys, int64_t now);

 private:
  void forgetBefore(int64_t start);

  const size_t limit_;
  const int64_t windowMs_;
  std::mutex mutex_;
  std::map<std::string, std::deque<int64_t>> failures_;  // each key's failure times, oldest first
};

}  // namespace vesk::dev
