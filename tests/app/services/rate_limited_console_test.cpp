#include "app/services/rate_limited_console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::vector<QByteArray> lines;
  std::vector<std::chrono::steady_clock::time_point> times;
  void operator()(const QByteArray& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    times.push_back(std::chrono::steady_clock::now());
  }
};

TEST(RateLimitedConsoleTest, SpreadsABurstWithoutLosingLines) {
  Recorder recorder;
  // The first period begins when the console does, which may be a little before the first line is printed.
  const auto created = std::chrono::steady_clock::now();
  RateLimitedConsole console([&recorder](const QByteArray& line) { recorder(line); }, 100, 40ms);
  for (int i = 0; i < 50; ++i) console.print(QByteArray::number(i).rightJustified(19, '.'));  // 20 bytes each
  console.waitUntilDrained();
  ASSERT_EQ(recorder.lines.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(recorder.lines[i], QByteArray::number(i).rightJustified(19, '.'));
  // 1000 bytes at 100 per 40 ms take at least nine full periods.
  EXPECT_GE(recorder.times.back() - created, 9 * 40ms);
}

TEST(RateLimitedConsoleTest, CallerNeverWaitsForTheSink) {
  std::mutex gate;
  gate.lock();
  std::atomic<int> written{0};
  {
    RateLimitedConsole console(
        [&](const QByteArray&) {
          std::lock_guard hold(gate);  // a console that does not take output
          ++written;
        },
        1 << 20, 10ms);
    // Were print to block on the sink, this loop would never end and the test would time out.
    for (int i = 0; i < 1000; ++i) console.print("line");
    EXPECT_LE(written.load(), 1);
    gate.unlock();
    // Destruction writes whatever is still queued.
  }
  EXPECT_EQ(written.load(), 1000);
}

TEST(RateLimitedConsoleTest, ALineLongerThanTheBudgetStillGoesOut) {
  Recorder recorder;
  RateLimitedConsole console([&recorder](const QByteArray& line) { recorder(line); }, 10, 20ms);
  console.print(QByteArray(100, 'x'));
  console.print("after");
  console.waitUntilDrained();
  ASSERT_EQ(recorder.lines.size(), 2u);
  EXPECT_EQ(recorder.lines[0].size(), 100);
  EXPECT_EQ(recorder.lines[1], "after");
}

}  // namespace
}  // namespace vesk
