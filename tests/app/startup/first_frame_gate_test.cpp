// The gate that start-up work waits behind: open unless held, opened on the event-loop turn after its
// release, and by itself once its time limit has passed.
#include "app/startup/first_frame_gate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/run_task.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

QCoro::Task<void> passThen(bool& passed) {
  co_await FirstFrameGate::passed();
  passed = true;
}

TEST(FirstFrameGateTest, WaitsOnlyWhileHeld) {
  FirstFrameGate& gate = FirstFrameGate::instance();
  ASSERT_TRUE(gate.isOpen());
  bool passed = false;
  auto unheld = passThen(passed);
  EXPECT_TRUE(passed);  // never held: no wait at all

  gate.hold(1h);
  passed = false;
  auto waiting = passThen(passed);
  QCoreApplication::processEvents();
  EXPECT_FALSE(passed);

  gate.release();
  EXPECT_FALSE(gate.isOpen());  // what the frame queued runs first
  EXPECT_FALSE(passed);
  testing::runTask(std::move(waiting));
  EXPECT_TRUE(passed);
  EXPECT_TRUE(gate.isOpen());
}

TEST(FirstFrameGateTest, OpensByItselfAfterItsLimit) {
  FirstFrameGate& gate = FirstFrameGate::instance();
  gate.hold(1ms);
  bool passed = false;
  testing::runTask(passThen(passed));
  EXPECT_TRUE(passed);
  EXPECT_TRUE(gate.isOpen());
}

}  // namespace
}  // namespace vesk
