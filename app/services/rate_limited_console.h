#pragma once

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk {

// Console printing that never drops a line and never makes the caller wait: lines go into a queue that a
// writer thread drains, at most `bytesPerPeriod` bytes per `period`, so a long burst is spread out instead of
// flooding the terminal. Whatever is still queued when the object is destroyed is written at once.
class RateLimitedConsole {
 public:
  using Sink = std::function<void(const QByteArray& line)>;  // one line, without its line feed

  static constexpr std::size_t kDefaultBytesPerPeriod = 12 * 1024;
  static constexpr std::chrono::milliseconds kDefaultPeriod{1000};

  explicit RateLimitedConsole(Sink sink, std::size_t bytesPerPeriod = kDefaultBytesPerPeriod,
                              std::chrono::milliseconds period = kDefaultPeriod);
  ~RateLimitedConsole();
  RateLimitedConsole(const RateLimitedConsole&) = delete;
  RateLimitedConsole& operator=(const RateLimitedConsole&) = delete;

  void print(QByteArray line);

  // Writes whatever is queued and ends the writer thread; later lines are written at once. The process
  // must do this while its threads still run: on Windows a DLL's static objects are destroyed after
  // every other thread has been ended, when joining the writer would wait forever.
  void stop();

  // Blocks until every line queued so far has reached the sink (for tests and orderly shutdown).
  void waitUntilDrained();

  // Standard error, one line at a time.
  static void writeToStandardError(const QByteArray& line);

 private:
  void run();

  Sink sink_;
  const std::size_t bytesPerPeriod_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<QByteArray> queue_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vesk
