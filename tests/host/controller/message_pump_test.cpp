#include "host/controller/message_pump.h"

#include <gtest/gtest.h>

#include "tests/support/windows_sim/simulated_windows.h"

namespace vesk::testing {
namespace {

TEST(MessagePumpTest, PumpForWaitsInFortyMillisecondSlices) {
  SimulatedWindows sim;
  ctl::PumpFor(sim, 100);
  EXPECT_EQ(sim.nowMs, 100u);
  EXPECT_EQ(sim.calls, (std::vector<std::string>{"MsgWaitForMultipleObjects 40 7423", "MsgWaitForMultipleObjects 40 7423",
                                                 "MsgWaitForMultipleObjects 20 7423"}));
  sim.calls.clear();
  ctl::PumpFor(sim, 0);
  EXPECT_TRUE(sim.calls.empty());
}

TEST(MessagePumpTest, PumpForDispatchesMessagesAndCountsAnInterruptedSliceInFull) {
  SimulatedWindows sim;
  int handled = 0;
  sim.PostMessageAt(100, [&] { ++handled; });
  sim.PostMessageAt(100, [&] { ++handled; });
  ctl::PumpFor(sim, 400);
  EXPECT_EQ(handled, 2);
  // The slice from 80 ms ended at 100 ms but counted 40.
  EXPECT_EQ(sim.nowMs, 380u);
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
  EXPECT_FALSE(sim.HasEnded(info.process));
}

}  // namespace
}  // namespace vesk::testing
