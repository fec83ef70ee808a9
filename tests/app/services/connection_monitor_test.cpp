/*
 * Drives ConnectionMonitor through connect and disconnect calls and watches its stats, its
 * connectionLost signal and how often it asks for something. Traffic reads travel over a real
 * method channel to a handler in the fixture, while tunnel checks go to a coroutine that follows a
 * script. Both sides count their calls, so timing is judged by counts rather than by clocks. The
 * answers need a running event loop, which the QTRY_ macros and idle() provide; nothing can be
 * expected right after setConnected(true).
 */
#include "app/services/connection_monitor.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <deque>
#include <thread>

#include "app/foundation/event_loop_delay.h"
#include "app/services/vpn_service.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

const EncodableValue kCounters = EncodableMap{{"rxBytes", std::int64_t{1536}},
                                              {"txBytes", std::int64_t{1048576}},
                                              {"rxPackets", std::int64_t{123456}},
                                              {"txPackets", std::int64_t{1000}}};
// The shape of a read after the core has ended: zero counters plus connected=false and an error
// code. The detail "xray exit=1" supplies the process name and exit code seen in
// kCoreExitedMessage.
const EncodableValue kCoreExited = EncodableMap{{"rxBytes", std::int64_t{0}},     {"txBytes", std::int64_t{0}},
                                                {"rxPackets", std::int64_t{0}},   {"txPackets", std::int64_t{0}},
                                                {"connected", false},             {"vpnErrorCode", "core_exited"},
                                                {"vpnErrorDetail", "xray exit=1"}};
const QString kCoreExitedMessage = QStringLiteral("Соединение прервано: xray завершился (код выхода 1).");

EncodableValue countersWith(std::int64_t rxBytes, bool networkChanged = false) {
  EncodableMap map{{"rxBytes", rxBytes}, {"txBytes", std::int64_t{1}}, {"rxPackets", std::int64_t{1}},
                   {"txPackets", std::int64_t{1}}};
  // The key is left out when false, so ordinary answers look like those of a host that has nothing
  // to report.
  if (networkChanged) map.emplace(EncodableValue("networkChanged"), EncodableValue(true));
  return map;
}

// A host that answers the counter reads (held when asked to) and a tunnel check whose answers the test sets.
class ConnectionMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VpnService::setMessenger(&messenger_);
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      // Other methods are refused before the counter, so reads_ counts traffic reads alone.
      if (call.methodName() != "getVpnTrafficStats") return result->NotImplemented();
      ++reads_;
      if (holdAnswers_) {
        held_.push_back(std::move(result));
      } else if (!answers_.empty()) {
        result->Success(answers_.front());
        // The last answer stays in the queue and repeats. With {kCounters, kCoreExited}, the first
        // read gets counters and each later one gets the exit report.
        if (answers_.size() > 1) answers_.pop_front();
      } else {
        result->Success(kCounters);
      }
    });
    monitor_ = std::make_unique<ConnectionMonitor>([this]() -> QCoro::Task<std::optional<QString>> {
      // Counted before the delay, so checks_ rises when a check starts, not when its outcome is
      // known.
      ++checks_;
      // As a request that waits for its time limit.
      if (checkDelay_ > 0ms) co_await eventLoopDelay{checkDelay_};
      // An empty optional means the check passed, which is also the result when no script is set.
      // Text is the reason for a failure.
      std::optional<QString> outcome;
      if (!checkOutcomes_.empty()) {
        outcome = checkOutcomes_.front();
        if (checkOutcomes_.size() > 1) checkOutcomes_.pop_front();
      }
      co_return outcome;
    });
    // Hour-long periods leave just the work done at the start of a connection; a test that needs
    // repeats shortens the period it is about.
    timing_.period = 1h;
    timing_.checkPeriod = 1h;
    timing_.checkRetry = 10ms;
    monitor_->setTiming(timing_);
  }
  void TearDown() override {
    // The monitor goes first because its check callback uses this fixture. Held results are
    // dropped while the messenger they came through still exists.
    monitor_.reset();
    held_.clear();
    // Reads still on their way complete before the messenger goes.
    QTest::qWait(30);
    VpnService::setMessenger(nullptr);
  }
  void setTiming(auto change) {
    // Changes add up in timing_, so a second call keeps the fields set by an earlier one.
    change(timing_);
    monitor_->setTiming(timing_);
  }
  // Lets queued work run for a while; used to show that something does not happen.
  static void idle(int ms = 60) { QTest::qWait(ms); }

  // Declared before host_, which takes its address, and therefore destroyed after it.
  QueuedMessenger messenger_;
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  int reads_ = 0;
  int checks_ = 0;
  bool holdAnswers_ = false;
  std::deque<EncodableValue> answers_;
  std::deque<std::optional<QString>> checkOutcomes_;
  std::chrono::milliseconds checkDelay_{0};
  std::vector<std::unique_ptr<MethodResult>> held_;
  ConnectionMonitor::Timing timing_;
  std::unique_ptr<ConnectionMonitor> monitor_;
};

TEST_F(ConnectionMonitorTest, ReadsAtOnceThenOncePerPeriodAndStopsWithZerosWhenDisconnected) {
  idle();
  EXPECT_EQ(reads_, 0) << "nothing is read before a connection";

  monitor_->setConnected(true);
  QTRY_COMPARE(monitor_->stats(), (VpnTrafficStats{1536, 1048576, 123456, 1000}));
  EXPECT_EQ(reads_, 1);

  monitor_->setConnected(false);
  setTiming([](auto& t) { t.period = 15ms; });
  monitor_->setConnected(true);
  // One read was made by the first connection, so reaching 4 takes at least three more at the 15
  // ms period.
  QTRY_VERIFY(reads_ >= 4);
  answers_ = {countersWith(2048)};
  QTRY_COMPARE(monitor_->stats().rxBytes, 2048);

  monitor_->setConnected(false);
  EXPECT_EQ(monitor_->stats(), kNoTrafficStats);
  const int after = reads_;
  idle();
  EXPECT_LE(reads_, after + 1) << "at most the read already on its way";
  EXPECT_EQ(monitor_->stats(), kNoTrafficStats);
}

TEST_F(ConnectionMonitorTest, FailedOrMalformedReadsShowZeros) {
  setTiming([](auto& t) { t.period = 15ms; });
  monitor_->setConnected(true);
  QTRY_COMPARE(monitor_->stats().rxPackets, 123456);
  // The single entry answers every following read, so the zeros can't be overwritten by good
  // counters before they are seen.
  answers_ = {EncodableValue("not a map")};
  QTRY_COMPARE(monitor_->stats(), kNoTrafficStats);
}

TEST_F(ConnectionMonitorTest, ACoreThatEndedIsReportedOnceAndTheWatchStops) {
  QSignalSpy lost(monitor_.get(), &ConnectionMonitor::connectionLost);
  setTiming([](auto& t) { t.period = 15ms; });
  answers_ = {kCounters, kCoreExited};
  monitor_->setConnected(true);
  QTRY_COMPARE(lost.size(), 1);
  EXPECT_EQ(lost[0].at(0).toString(), kCoreExitedMessage);
  EXPECT_FALSE(lost[0].at(1).toBool()) << "the host has torn it down already";
  EXPECT_FALSE(monitor_->isWatching());
  EXPECT_EQ(monitor_->stats(), kNoTrafficStats);
  const int after = reads_;
  idle();
  EXPECT_EQ(lost.size(), 1);
  EXPECT_LE(reads_, after + 1);
}

TEST_F(ConnectionMonitorTest, AnswersForAnEarlierConnectionAreDropped) {
  QSignalSpy lost(monitor_.get(), &ConnectionMonitor::connectionLost);
  holdAnswers_ = true;
  monitor_->setConnected(true);
  QTRY_COMPARE(held_.size(), std::size_t{1});
  // Disconnected and connected again while the first read is out: its report belongs to the old tunnel.
  monitor_->setConnected(false);
  monitor_->setConnected(true);
  QTRY_COMPARE(held_.size(), std::size_t{2});
  // This report would end the watch if it were taken for the current connection. It is delivered
  // while the second read is still open, so only the link between a read and its connection can
  // tell them apart.
  held_[0]->Success(kCoreExited);
  idle();
  EXPECT_TRUE(lost.isEmpty());
  EXPECT_TRUE(monitor_->isWatching());
  held_[1]->Success(kCounters);
  QTRY_COMPARE(monitor_->stats().rxPackets, 123456);
}

TEST_F(ConnectionMonitorTest, TheTunnelIsCheckedAtTheStartAndGivenUpAfterTwoFailures) {
  QSignalSpy lost(monitor_.get(), &ConnectionMonitor::connectionLost);
  monitor_->setConnected(true);
  QTRY_COMPARE(checks_, 1);
  idle();
  EXPECT_TRUE(lost.isEmpty());

  // One failure is tried again and may pass.
  monitor_->setConnected(false);
  checks_ = 0;
  // The first check fails and the retry, due after 10 ms, takes the second entry and passes.
  checkOutcomes_ = {QStringLiteral("Connection refused"), std::nullopt};
  monitor_->setConnected(true);
  QTRY_COMPARE(checks_, 2);
  idle();
  EXPECT_TRUE(lost.isEmpty());
  EXPECT_TRUE(monitor_->isWatching());

  // Two in a row: the tunnel carries nothing and the host still runs it.
  monitor_->setConnected(false);
  checks_ = 0;
  // A lone entry repeats, so the retry fails as well and the count stops at 2.
  checkOutcomes_ = {QStringLiteral("Connection refused")};
  monitor_->setConnected(true);
  QTRY_COMPARE(lost.size(), 1);
  EXPECT_EQ(checks_, 2);
  EXPECT_EQ(lost[0].at(0).toString(), QStringLiteral("Соединение не передаёт данные: Connection refused."));
  // The flag is true here and false after a core exit: it tells the receiver whether the host
  // still has a tunnel to take down.
  EXPECT_TRUE(lost[0].at(1).toBool());
  EXPECT_FALSE(monitor_->isWatching());

  // The check's address does not answer, but data keeps coming back through the tunnel: it carries.
  std::int64_t rx = 0;
  // Replaces the fixture's handler, so answers_ no longer matters. Each read reports 1000 bytes
  // more than the one before: 1000, 2000, 3000.
  host_.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    rx += 1000;
    result->Success(countersWith(rx));
  });
  setTiming([](auto& t) {
    t.period = 10ms;
    t.checkRetry = 50ms;
  });
  // With reads every 10 ms, several of them see rxBytes grow during one 50 ms check. The script
  // still holds the refusal, so both checks fail.
  checkDelay_ = 50ms;
  checks_ = 0;
  monitor_->setConnected(true);
  QTRY_COMPARE(checks_, 2);
  // The second check has only started at this point; 200 ms covers its 50 ms delay and any loss it
  // would report.
  idle(200);
  // The one signal is from the previous connection.
  EXPECT_EQ(lost.size(), 1);
  EXPECT_TRUE(monitor_->isWatching());
}

TEST_F(ConnectionMonitorTest, PeriodicChecksRunOnlyWhileNothingArrivesThroughTheTunnel) {
  setTiming([](auto& t) {
    t.period = 10ms;
    t.checkPeriod = 40ms;
  });
  // Nothing arrives: the counters stand still, and the check repeats.
  answers_ = {countersWith(100)};
  monitor_->setConnected(true);
  // The start brings one check, so a count of 3 needs at least two from the 40 ms period.
  QTRY_VERIFY(checks_ >= 3);

  // Data keeps arriving: no request is needed.
  monitor_->setConnected(false);
  std::int64_t rx = 100;
  host_.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    rx += 1000;
    result->Success(countersWith(rx));
  });
  const int before = checks_;
  monitor_->setConnected(true);
  QTRY_COMPARE(checks_, before + 1);  // the start's own
  // Seven check periods of 40 ms fit into this wait, and none may bring a request.
  idle(300);
  EXPECT_EQ(checks_, before + 1);
}

TEST_F(ConnectionMonitorTest, AGatewayChangeAndAWakeFromSleepEachBringACheck) {
  setTiming([](auto& t) {
    t.period = 20ms;
    // Must lie well above the 20 ms period, or ordinary timer jitter would pass for sleep.
    t.sleepGap = 150ms;
  });
  answers_ = {kCounters};
  monitor_->setConnected(true);
  QTRY_COMPARE(checks_, 1);
  idle(100);
  EXPECT_EQ(checks_, 1) << "ordinary periods bring no check";

  // The host moved the server routes.
  answers_ = {countersWith(5, true), kCounters};
  QTRY_COMPARE(checks_, 2);
  idle(100);
  EXPECT_EQ(checks_, 2);

  // The event loop stood still (as it does while the machine sleeps) far longer than a period.
  std::this_thread::sleep_for(300ms);
  QTRY_COMPARE(checks_, 3);
}

}  // namespace
}  // namespace vesk
