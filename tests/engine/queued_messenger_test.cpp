/*
 * Sends raw bytes through the queued messenger and checks when handlers run, in what order replies
 * come back and what happens to messages nobody answers. Sending merely queues a message; the
 * event loop later looks up the handler, runs it and brings the reply to the sender's callback.
 * That is why the tests send first and then pump events until the replies they expect are there.
 */
#include "engine/queued_messenger.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {
namespace {

using Bytes = BinaryMessenger::Bytes;

// Runs the event loop until `done` holds or two seconds pass.
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(QueuedMessengerTest, DeliversAndRepliesInTheOrderSentNeverInsideSend) {
  QueuedMessenger messenger;
  std::vector<int> delivered;
  std::vector<int> replied;
  // Answers with the message plus one, so each reply can be matched to its message: 4 is answered
  // with 5.
  messenger.setMessageHandler("c", [&](Bytes message, BinaryMessenger::BinaryReply reply) {
    delivered.push_back(message.at(0));
    reply(Bytes{static_cast<std::uint8_t>(message.at(0) + 1)});
  });
  // Sends the even numbers 0 to 98, which makes 50 messages.
  for (int i = 0; i < 100; i += 2) {
    messenger.send("c", Bytes{static_cast<std::uint8_t>(i)}, [&](Bytes reply) { replied.push_back(reply.at(0)); });
  }
  // No event has been processed yet, so a delivery at this point would mean that send() had called
  // the handler itself.
  EXPECT_TRUE(delivered.empty());
  ASSERT_TRUE(pumpUntil([&] { return replied.size() == 50; }));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(delivered[i], 2 * i);
    EXPECT_EQ(replied[i], 2 * i + 1);
  }
}

TEST(QueuedMessengerTest, UnhandledChannelAndDroppedReplyGiveTheEmptyReply) {
  QueuedMessenger messenger;
  // Lets its reply function go without calling it; the sender still gets an answer, an empty one.
  messenger.setMessageHandler("drops", [](Bytes, BinaryMessenger::BinaryReply) {});
  // The optional separates a reply that has not arrived from one that arrived empty.
  std::vector<std::optional<Bytes>> replies(2);
  messenger.send("nobody", Bytes{1}, [&](Bytes reply) { replies[0] = reply; });
  messenger.send("drops", Bytes{1}, [&](Bytes reply) { replies[1] = reply; });
  ASSERT_TRUE(pumpUntil([&] { return replies[0] && replies[1]; }));
  EXPECT_TRUE(replies[0]->empty());
  EXPECT_TRUE(replies[1]->empty());
}

TEST(QueuedMessengerTest, ReplyCountsOnlyOnce) {
  QueuedMessenger messenger;
  BinaryMessenger::BinaryReply kept;
  messenger.setMessageHandler("c", [&](Bytes, BinaryMessenger::BinaryReply reply) {
    reply(Bytes{1});
    // Keeps a copy of a reply function that was already used. The second call below goes through
    // this copy, so the once-only rule has to be shared between copies.
    kept = reply;
  });
  std::vector<Bytes> replies;
  messenger.send("c", {}, [&](Bytes reply) { replies.push_back(reply); });
  ASSERT_TRUE(pumpUntil([&] { return !replies.empty(); }));
  kept(Bytes{2});
  // Letting go of the last copy must not produce the empty reply of an unanswered message either.
  kept = nullptr;
  QCoreApplication::processEvents();
  EXPECT_EQ(replies, std::vector<Bytes>{Bytes{1}});
}

TEST(QueuedMessengerTest, HandlerIsLookedUpAtDelivery) {
  QueuedMessenger messenger;
  std::vector<Bytes> replies;
  auto record = [&](Bytes reply) { replies.push_back(reply); };
  // Sent before any handler exists, delivered after one was installed.
  messenger.send("c", {}, record);
  messenger.setMessageHandler("c", [&](Bytes, BinaryMessenger::BinaryReply reply) {
    messenger.setMessageHandler("c", nullptr);  // removes itself while running
    reply(Bytes{7});
  });
  // Queued while the handler is in place but delivered after the first message removed it, so this
  // one gets the empty reply.
  messenger.send("c", {}, record);
  ASSERT_TRUE(pumpUntil([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies[0], Bytes{7});
  EXPECT_TRUE(replies[1].empty());
}

TEST(QueuedMessengerTest, DestroyingTheMessengerDropsPendingWork) {
  auto messenger = std::make_unique<QueuedMessenger>();
  BinaryMessenger::BinaryReply late;
  int handled = 0;
  int replied = 0;
  messenger->setMessageHandler("c", [&](Bytes, BinaryMessenger::BinaryReply reply) {
    ++handled;
    late = reply;
  });
  messenger->send("c", {}, [&](Bytes) { ++replied; });
  ASSERT_TRUE(pumpUntil([&] { return handled == 1; }));
  // The first message was handled with its reply held back, and this one is still queued when the
  // messenger goes. Neither may reach its callback, and the handler count stays at one.
  messenger->send("c", {}, [&](Bytes) { ++replied; });
  messenger.reset();
  late(Bytes{1});  // answering after the messenger is gone does nothing
  late = nullptr;
  QCoreApplication::processEvents();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(replied, 0);
}

}  // namespace
}  // namespace vesk
