// The single-copy rule in one process: the first copy claims, a later start asks it for its window, a start
// as administrator makes a copy without those rights give way (elevation is given by the test: both copies
// here have the same rights), and a request line that is not one of the two known ones gets nothing.
#include "host/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>

namespace vesk::host {
namespace {

using Elevation = SingleInstance::Elevation;

// Generous: a guard against a hang, not a measured limit.
constexpr int kGuardMs = 60000;

// Serves this thread's events until `done` holds; false when the guard ran out first.
bool waitUntil(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done()) {
    if (guard.elapsed() > kGuardMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// How often a signal of `instance` was emitted.
struct Count {
  int value = 0;
  template <typename Signal>
  Count(SingleInstance* instance, Signal signal) {
    QObject::connect(instance, signal, [this] { ++value; });
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

  SingleInstance::Names names() const {
#ifdef _WIN32
    // A pipe is not a file: a name of this test's own in the pipe namespace.
    return {folder_.filePath(QStringLiteral("copy.lock")),
            QStringLiteral("\\\\.\\pipe\\VeskVPN.Test.") + QFileInfo(folder_.path()).fileName()};
#else
    return {folder_.filePath(QStringLiteral("copy.lock")), folder_.filePath(QStringLiteral("copy.socket"))};
#endif
  }

  struct Outcome {
    bool claimed = false;
    // The lock was taken while this start still ran.
    bool heldTheLock = false;
  };

  // A later start runs claim() on a thread of its own, as it would in its own process, while this thread
  // serves the first copy's channel (and runs `whileWaiting` between events).
  Outcome startLater(Elevation elevation, const std::function<void()>& whileWaiting = {}) {
    // A QThread: the start that takes over listens on its thread, which needs Qt's notifiers.
    std::promise<Outcome> promise;
    std::future<Outcome> outcome = promise.get_future();
    const std::unique_ptr<QThread> thread(QThread::create([this, elevation, &promise] {
      SingleInstance later(names(), elevation);
      Outcome result;
      result.claimed = later.claim();
      QLockFile another(names().lockFile);
      result.heldTheLock = !another.tryLock(0);
      promise.set_value(result);
    }));
    thread->start();
    EXPECT_TRUE(waitUntil([&] {
      if (whileWaiting) whileWaiting();
      return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    thread->wait();
    return outcome.get();
  }

  QTemporaryDir folder_;
};

TEST_F(SingleInstanceTest, TheFirstCopyClaimsAndALaterStartOnlyBringsItsWindowForward) {
  SingleInstance first(names(), Elevation{});
  ASSERT_TRUE(first.claim());
  const Count activation(&first, &SingleInstance::activationRequested);
  const Count yield(&first, &SingleInstance::yieldRequested);

  EXPECT_FALSE(startLater(Elevation{}).claimed);
  EXPECT_TRUE(waitUntil([&] { return activation.value == 1; }));
  EXPECT_EQ(yield.value, 0);
}

TEST_F(SingleInstanceTest, OnlyAStartAsAdministratorMakesACopyWithoutThoseRightsGiveWay) {
  const struct {
    const char* what;
    bool holderElevated;
    bool askerElevated;
    bool holderSeesAskerElevated;
    bool askerTakesOver;
  } cases[] = {
      {"elevated start, copy without rights", false, true, true, true},
      {"elevated start, elevated copy", true, true, true, false},
      {"start that claims rights the copy does not see", false, true, false, false},
      {"start without rights", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto holder = std::make_unique<SingleInstance>(names(), Elevation{c.holderElevated, c.holderSeesAskerElevated});
    ASSERT_TRUE(holder->claim());
    int activations = 0;
    QObject::connect(holder.get(), &SingleInstance::activationRequested, [&] { ++activations; });
    int yields = 0;
    // The host ends when asked to give way; its lock goes with it.
    QObject::connect(holder.get(), &SingleInstance::yieldRequested, [&] { ++yields; });

    const Outcome later = startLater(Elevation{c.askerElevated, std::nullopt}, [&] {
      if (yields > 0) holder.reset();
    });

    EXPECT_EQ(later.claimed, c.askerTakesOver);
    EXPECT_EQ(yields, c.askerTakesOver ? 1 : 0);
    if (c.askerTakesOver) {
      // The copy that gave way is gone and the lock is the new copy's.
      EXPECT_FALSE(holder);
      EXPECT_TRUE(later.heldTheLock);
    } else {
      EXPECT_TRUE(waitUntil([&] { return activations == 1; }));
      EXPECT_TRUE(holder);
    }
    holder.reset();
  }
}

TEST_F(SingleInstanceTest, ARequestLineOtherThanTheKnownOnesIsDropped) {
  SingleInstance first(names(), Elevation{false, true});
  ASSERT_TRUE(first.claim());
  const Count activation(&first, &SingleInstance::activationRequested);
  const Count yield(&first, &SingleInstance::yieldRequested);
  const QByteArray cases[] = {
      "status\n", "ACTIVATE\n", "activate\r\n", " yield\n", "yield now\n",
      "activate" + QByteArray(80, ' ') + "\n",  // longer than a request may be
  };
  for (const QByteArray& request : cases) {
    SCOPED_TRACE(request.toStdString());
    QLocalSocket socket;
    socket.connectToServer(names().serverName);
    ASSERT_TRUE(socket.waitForConnected(kGuardMs));
    socket.write(request);
    QByteArray reply;
    EXPECT_TRUE(waitUntil([&] {
      reply += socket.readAll();
      return socket.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_TRUE(reply.isEmpty()) << reply.toStdString();
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(activation.value, 0);
  EXPECT_EQ(yield.value, 0);
}

}  // namespace
}  // namespace vesk::host
