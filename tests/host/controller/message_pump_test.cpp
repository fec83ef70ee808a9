/*
 * Runs PumpFor and WaitPumping against a simulated Windows whose clock moves only as waits and
 * handlers use up time, so the tests can compare exact milliseconds. The usual path is to queue
 * closures with PostMessageAt, run one wait, then read the simulator's clock, its recorded calls
 * and the pending quit code. Together the tests hold the pump to its rules: a wait lasts its
 * length whatever the queue does, a process wait also ends with its process, and a quit taken
 * inside a wait is handed on to the loop around it.
 */
#include "host/controller/message_pump.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/windows_sim/simulated_windows.h"

namespace vesk::testing {
namespace {

TEST(MessagePumpTest, PumpForWaitsInFortyMillisecondSlices) {
  SimulatedWindows sim;
  // 100 ms is split into 40 + 40 + 20: the last slice is cut to what is left, so the wait does not
  // overrun.
  ctl::PumpFor(sim, 100);
  EXPECT_EQ(sim.nowMs, 100u);
  EXPECT_EQ(sim.calls, (std::vector<std::string>{"MsgWaitForMultipleObjects 40 7423", "MsgWaitForMultipleObjects 40 7423",
                                                 "MsgWaitForMultipleObjects 20 7423"}));
  sim.calls.clear();
  // A zero length makes no wait call at all, not even one of 0 ms.
  ctl::PumpFor(sim, 0);
  EXPECT_TRUE(sim.calls.empty());
}

TEST(MessagePumpTest, PumpForDispatchesMessagesAndStillWaitsItsWholeLength) {
  SimulatedWindows sim;
  int handled = 0;
  sim.PostMessageAt(100, [&] { ++handled; });
  sim.PostMessageAt(100, [&] { ++handled; });
  ctl::PumpFor(sim, 400);
  EXPECT_EQ(handled, 2);
  // The slice from 80 ms ended at 100 ms; the next one is 40 ms from there.
  EXPECT_EQ(sim.nowMs, 400u);
  // Calls 0, 1 and 2 begin at 0, 40 and 80 ms, so call 3 is the first one after the early wake-up.
  EXPECT_EQ(sim.calls[3], "MsgWaitForMultipleObjects 40 7423");
}

struct StormCase {
  const char* name;
  bool waitForProcess;      // WaitPumping on a process that never ends, else PumpFor
  std::uint64_t everyMs;    // a message this often
  std::uint64_t handlingMs; // what dispatching each one costs
  std::uint32_t waitMs;
};

class MessageStormTest : public ::testing::TestWithParam<StormCase> {};

// An animation's timer or a stream of channel messages: each ends a slice early (PumpFor) or costs
// time of its own (a nested call), and the wait still lasts what it was asked to, give or take one
// slice and one message.
TEST_P(MessageStormTest, AWaitLastsItsLengthWhateverTheQueueDoes) {
  const StormCase& c = GetParam();
  SimulatedWindows sim;
  // The handler posts itself again through a reference to tick, so tick must outlive the wait.
  // With everyMs 10 and handlingMs 30, messages start at 10, 50, 90 ms and so on.
  std::function<void()> tick = [&] {
    sim.nowMs += c.handlingMs;
    sim.PostMessageAt(sim.nowMs + c.everyMs, tick);
  };
  sim.PostMessageAt(c.everyMs, tick);
  ctl::Handle process = ctl::kNoHandle;
  if (c.waitForProcess) {
    ctl::ProcessInformation info;
    ASSERT_TRUE(sim.CreateProcessW(nullptr, L"forever.exe", false, 0, nullptr, nullptr, {}, info));
    process = info.process;
    ctl::WaitPumping(sim, process, c.waitMs);
  } else {
    ctl::PumpFor(sim, c.waitMs);
  }
  EXPECT_GE(sim.nowMs, c.waitMs);
  // For a 2000 ms wait with 40 ms slices and 30 ms handlers, this allows at most 2070 ms.
  EXPECT_LE(sim.nowMs, c.waitMs + ctl::kPumpSliceMs + c.handlingMs);
  // A wait that ignored the queue would meet both bounds above, so dispatching is checked on its
  // own.
  EXPECT_GT(sim.dispatchedMessages, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Storms, MessageStormTest,
    ::testing::Values(StormCase{"PumpForAdapterPause", false, 3, 0, 400},
                      StormCase{"PumpForThirtyTwoSeconds", false, 5, 0, 32000},
                      StormCase{"PumpForSlowHandlers", false, 10, 30, 2000},
                      StormCase{"WaitPumpingSlowHandlers", true, 10, 30, 20000},
                      StormCase{"WaitPumpingFastMessages", true, 2, 0, 8000}),
    [](const ::testing::TestParamInfo<StormCase>& info) { return info.param.name; });

TEST(MessagePumpTest, AQuitTakenDuringAWaitEndsDispatchingAndIsPostedAgainAtItsEnd) {
  for (const bool postedBefore : {true, false}) {
    SCOPED_TRACE(postedBefore ? "posted before the wait" : "posted during the wait");
    SimulatedWindows sim;
    int handled = 0;
    if (postedBefore) {
      sim.PostQuitMessage(7);
    } else {
      sim.PostMessageAt(60, [&] {
        ++handled;
        sim.PostQuitMessage(7);
      });
    }
    sim.PostMessageAt(200, [&] { ++handled; });
    ctl::PumpFor(sim, 500);
    EXPECT_EQ(sim.nowMs, 500u);  // the wait goes on, without dispatching
    // A quit posted first is taken before any handler runs. Otherwise the handler at 60 ms counts
    // once, and the one at 200 ms stays undispatched.
    EXPECT_EQ(handled, postedBefore ? 0 : 1);
    EXPECT_EQ(sim.pendingQuit, 7);
    EXPECT_EQ(sim.calls.back(), "PostQuitMessage 7");
  }
}

TEST(MessagePumpTest, AQuitTakenInANestedWaitReachesTheOutermostLoop) {
  SimulatedWindows sim;
  ctl::ProcessInformation info;
  ASSERT_TRUE(sim.CreateProcessW(nullptr, L"forever.exe", false, 0, nullptr, nullptr, {}, info));
  int outerHandled = 0;
  // The nested wait runs from 100 to 400 ms and takes the quit at 150 ms. Posted again at its end,
  // the quit reaches the outer wait, which then skips the message at 1000 ms and posts it once
  // more at 2000 ms.
  sim.PostMessageAt(100, [&] {
    sim.PostMessageAt(150, [&] { sim.PostQuitMessage(3); });
    ctl::PumpFor(sim, 300);  // a nested call that waits
  });
  sim.PostMessageAt(1000, [&] { ++outerHandled; });
  ctl::WaitPumping(sim, info.process, 2000);
  EXPECT_EQ(sim.nowMs, 2000u);
  EXPECT_EQ(outerHandled, 0);
  EXPECT_EQ(sim.pendingQuit, 3);
}

TEST(MessagePumpTest, WaitPumpingReturnsWhenTheProcessEnds) {
  SimulatedWindows sim;
  sim.Script(L"worker", {.runMs = 130});
  ctl::ProcessInformation info;
  ASSERT_TRUE(sim.CreateProcessW(nullptr, L"worker", false, 0, nullptr, nullptr, {}, info));
  int handled = 0;
  sim.PostMessageAt(50, [&] { ++handled; });
  ctl::WaitPumping(sim, info.process, 20000);
  EXPECT_EQ(sim.nowMs, 130u);
  EXPECT_EQ(handled, 1);
}

TEST(MessagePumpTest, WaitPumpingGivesUpAfterTheLimitOnAProcessThatNeverEnds) {
  SimulatedWindows sim;
  ctl::ProcessInformation info;
  ASSERT_TRUE(sim.CreateProcessW(nullptr, L"forever.exe", false, 0, nullptr, nullptr, {}, info));
  ctl::WaitPumping(sim, info.process, 20000);
  EXPECT_EQ(sim.nowMs, 20000u);
  // Giving up leaves the process running: WaitPumping waits and does not terminate.
  EXPECT_FALSE(sim.HasEnded(info.process));
}

}  // namespace
}  // namespace vesk::testing
