#pragma once

#include "engine/binary_messenger.h"

#include <map>
#include <memory>

class QObject;

namespace vesk {

// The engine's messenger. Every message and every reply is posted onto the event loop of the thread
// that created the messenger (the window thread) and runs there in the order sent. A handler that pumps
// events (a nested QEventLoop) therefore lets later messages be delivered and answered inside it.
// Handlers are looked up when a message is delivered, not when it is sent. A handler's reply function
// answers once; dropping it unanswered sends the empty reply. Replies to a destroyed messenger are dropped.
class QueuedMessenger : public BinaryMessenger {
 public:
  QueuedMessenger();
  ~QueuedMessenger() override;
  QueuedMessenger(const QueuedMessenger&) = delete;
  QueuedMessenger& operator=(const QueuedMessenger&) = delete;

  // May be called from any thread; the reply then runs on the messenger's thread.
  void send(const std::string& channel, Bytes message, BinaryReply reply) override;
  // Only on the messenger's thread.
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

 private:
  struct State;
  class PendingReply;

  static void post(const std::weak_ptr<State>& state, std::function<void()> work);
  static void deliver(const std::weak_ptr<State>& state, const std::string& channel, Bytes message,
                      BinaryReply reply);

  std::shared_ptr<State> state_;
};

}  // namespace vesk
