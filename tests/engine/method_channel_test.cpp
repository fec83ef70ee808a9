/*
 * Drives method calls from one channel end to the other over a shared in-process messenger, and
 * checks what the caller gets for each way a handler can behave. A call is encoded, queued,
 * delivered by the event loop to the handler, and its answer travels back the same way. The caller
 * then sees a value, a PlatformError or a MissingPluginError, or a MethodReply in the callback
 * form. Nothing moves without a running event loop, so the tests use runTask or pump events
 * themselves.
 */
#include "engine/method_channel.h"

#include "engine/missing_plugin_error.h"
#include "engine/platform_error.h"
#include "engine/queued_messenger.h"
#include "engine/standard_codec.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {
namespace {

using testing::runTask;

constexpr const char* kChannel = "vev.evizuze.rir/vpn";

// Both ends share one messenger and one channel name, which is how calls from app reach the
// handler set on host. The messenger is declared first and so destroyed last, after the channels
// that were given its address.
class MethodChannelTest : public ::testing::Test {
 protected:
  QueuedMessenger messenger;
  MethodChannel host{&messenger, kChannel};
  MethodChannel app{&messenger, kChannel};
};

// A handler that answers according to the method name.
void answerByName(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  const std::string& name = call.methodName();
  if (name == "echo") {
    result->Success(call.arguments());
  } else if (name == "fail") {
    result->Error("INVALID_ARGS", "configPath required", EncodableList{1, "x"});
  } else if (name == "failWithoutMessage") {
    result->Error("E");
  } else if (name == "drop") {
    // the result goes out of scope unanswered
  } else if (name == "throw") {
    // Unwinding destroys the result unanswered, so the caller gets the same error as for "drop".
    throw std::runtime_error("handler bug");
  } else if (name == "later") {
    // The answer comes after this handler has returned. Ownership moves to the timer callback,
    // because a result destroyed on return would answer with the unanswered error at once. The
    // callback has to delete it after answering.
    auto* pending = result.release();
    QTimer::singleShot(30, [pending] {
      pending->Success("late answer");
      delete pending;
    });
  } else {
    result->NotImplemented();
  }
}

TEST_F(MethodChannelTest, SuccessCarriesTheValueBothWays) {
  host.setMethodCallHandler(answerByName);
  // Mixes int32, int64, an integer key and a null inside a list; comparing the echo with the
  // request shows that each kind survives both directions.
  const EncodableValue request(EncodableMap{
      {"configPath", "/tmp/veskvpn_xray_config.json"},
      {"systemMixedPort", 7890},
      {"big", std::int64_t{1} << 40},
      {7, "int key"},
      {"list", EncodableList{"203.0.113.7", EncodableValue()}},
  });
  EXPECT_EQ(runTask(app.invokeMethod("echo", request)), request);
  EXPECT_EQ(runTask(app.invokeMethod("later")), EncodableValue("late answer"));
}

TEST_F(MethodChannelTest, ErrorAnswerThrowsPlatformError) {
  host.setMethodCallHandler(answerByName);
  try {
    runTask(app.invokeMethod("fail"));
    // Without this line a call that wrongly succeeds would skip the catch block and the test would
    // pass.
    FAIL() << "no exception";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), "INVALID_ARGS");
    EXPECT_EQ(e.message(), "configPath required");
    EXPECT_EQ(e.details(), EncodableValue(EncodableList{1, "x"}));
  }
  try {
    runTask(app.invokeMethod("failWithoutMessage"));
    FAIL() << "no exception";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), "E");
    // A message left out by the handler arrives as nullopt, not as an empty string.
    EXPECT_EQ(e.message(), std::nullopt);
  }
}

TEST_F(MethodChannelTest, UnansweredCallsDoNotHang) {
  host.setMethodCallHandler(answerByName);
  // One result is destroyed on a normal return, the other while an exception unwinds; the caller
  // sees the same code for both.
  for (const char* method : {"drop", "throw"}) {
    try {
      runTask(app.invokeMethod(method));
      FAIL() << method;
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.code(), MethodResult::kUnansweredCode) << method;
    }
  }
}

TEST_F(MethodChannelTest, NothingImplementingTheCallThrowsMissingPluginError) {
  EXPECT_THROW(runTask(app.invokeMethod("stopVpn")), MissingPluginError);  // no handler
  host.setMethodCallHandler(answerByName);
  EXPECT_THROW(runTask(app.invokeMethod("StartVpn")), MissingPluginError);  // not implemented
  // A null handler removes the previous one, so even "echo", which that handler would have
  // answered, now finds nobody.
  host.setMethodCallHandler(nullptr);
  EXPECT_THROW(runTask(app.invokeMethod("echo")), MissingPluginError);
  // A channel without a messenger fails through the same exception. The temporary channel lives
  // until the end of the statement, and runTask finishes before that.
  EXPECT_THROW(runTask(MethodChannel(nullptr, kChannel).invokeMethod("echo")), MissingPluginError);
}

TEST_F(MethodChannelTest, CallThatDoesNotDecodeIsAnsweredWithAnError) {
  bool called = false;
  host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    called = true;
    result->Success();
  });
  std::optional<MethodReply> reply;
  // Sent through the messenger directly, because a channel would encode a proper call. The bytes
  // hold the int32 1 where the method name, a string, belongs, followed by a null argument, so
  // decoding fails before the handler is reached.
  messenger.send(kChannel, {3, 1, 0, 0, 0, 0}, [&](BinaryMessenger::Bytes bytes) {
    reply = StandardCodec::decodeEnvelope(bytes);
  });
  QElapsedTimer timer;
  timer.start();
  while (!reply && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(called);
  EXPECT_EQ(reply->kind, MethodReply::Kind::Error);
  EXPECT_EQ(reply->errorCode, MethodChannel::kBadMessageCode);
}

TEST_F(MethodChannelTest, CallbackFormDeliversDecodedReplies) {
  host.setMethodCallHandler(answerByName);
  std::vector<MethodReply> replies;
  // In this form a failure is not thrown: errors and unimplemented methods arrive as replies too.
  // They come in the order of the calls, so the replies can be checked by index.
  app.invokeMethod("echo", 5, [&](MethodReply reply) { replies.push_back(reply); });
  app.invokeMethod("fail", EncodableValue(), [&](MethodReply reply) { replies.push_back(reply); });
  app.invokeMethod("other", EncodableValue(), [&](MethodReply reply) { replies.push_back(reply); });
  QElapsedTimer timer;
  timer.start();
  while (replies.size() < 3 && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], MethodReply::success(5));
  EXPECT_EQ(replies[1].errorCode, "INVALID_ARGS");
  EXPECT_EQ(replies[2], MethodReply::notImplemented());
}

TEST_F(MethodChannelTest, ChannelMayGoAwayWhileItsCallIsInFlight) {
  host.setMethodCallHandler(answerByName);
  // The channel is destroyed when the lambda returns, while the task is still waiting. The task
  // must therefore finish without using the channel; the messenger lives on in the fixture.
  auto task = [&] {
    MethodChannel shortLived(&messenger, kChannel);
    return shortLived.invokeMethod("echo", "still here");
  }();
  EXPECT_EQ(runTask(std::move(task)), EncodableValue("still here"));
}

// Calls the method and notes the moment its answer reaches the caller. The strings and arguments
// are taken by value, so the coroutine keeps them across its suspension. The channel, the event
// list and the flag are referenced and have to outlive the task; arrived may be null.
QCoro::Task<EncodableValue> callAndNote(const MethodChannel& channel, std::string method, EncodableValue arguments,
                                        std::vector<std::string>& events, std::string note, bool* arrived) {
  auto answer = co_await channel.invokeMethod(std::move(method), std::move(arguments));
  events.push_back(note);
  if (arrived) *arrived = true;
  co_return answer;
}

// The controller's long waits pump the window thread's events; a counter poll sent meanwhile must be
// answered inside the running start, and the start answered afterwards.
TEST_F(MethodChannelTest, CallsAreAnsweredNestedInsideAHandlerThatPumpsEvents) {
  std::vector<std::string> events;
  bool statsArrived = false;
  // This handler is entered a second time while its first call is still inside the loop below. The
  // stats branch has to return without waiting, as the outer call waits for its answer.
  host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.methodName() == "getVpnTrafficStats") {
      events.push_back("host: stats");
      result->Success(EncodableMap{{"rxBytes", std::int64_t{10}}, {"txBytes", std::int64_t{20}},
                                   {"rxPackets", std::int64_t{1}}, {"txPackets", std::int64_t{2}}});
      return;
    }
    events.push_back("host: start begins");
    // Pump in slices, as a native wait does, until the poll's answer reached the caller (or give up).
    QElapsedTimer timer;
    timer.start();
    // The flag is set by the caller's coroutine, so the loop ends after the whole round trip of
    // the poll. If calls could not nest, the time limit would end it and the order of events would
    // not match.
    while (!statsArrived && timer.elapsed() < 3000) {
      QEventLoop slice;
      // Ends the nested loop after 40 ms, so the flag is looked at again even when no other event
      // occurs.
      QTimer::singleShot(40, &slice, &QEventLoop::quit);
      slice.exec();
    }
    events.push_back("host: start answers");
    result->Success(EncodableMap{{"connected", true}});
  });

  // QCoro tasks start running when they are created, so the start request is queued here, before
  // the stats request that follows.
  auto start = callAndNote(app, "startVpn", EncodableMap{{"configPath", "/tmp/c.json"}}, events,
                           "app: start answered", nullptr);
  auto stats = callAndNote(app, "getVpnTrafficStats", EncodableValue(), events, "app: stats answered", &statsArrived);

  // Waiting for the stats answer runs the loop that delivers the start call first, so the nested
  // poll takes place within this line.
  EXPECT_EQ(*runTask(std::move(stats)).find("txBytes"), EncodableValue(std::int64_t{20}));
  EXPECT_EQ(runTask(std::move(start)), EncodableValue(EncodableMap{{"connected", true}}));
  // The three middle steps of the poll and its answer lie between the two host entries of the
  // start, which proves the nesting.
  EXPECT_EQ(events, (std::vector<std::string>{"host: start begins", "host: stats", "app: stats answered",
                                              "host: start answers", "app: start answered"}));
}

}  // namespace
}  // namespace vesk
