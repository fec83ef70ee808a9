#include "engine/queued_messenger.h"

#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <exception>

namespace vesk {

struct QueuedMessenger::State {
  QObject context;  // posted work runs on this object's thread; destroying it discards what is pending
  std::map<std::string, BinaryMessageHandler> handlers;
};

// The reply slot of one delivered message: answers once, and sends the empty reply when it is dropped.
class QueuedMessenger::PendingReply {
 public:
  PendingReply(std::weak_ptr<State> state, BinaryReply reply) : state_(std::move(state)), reply_(std::move(reply)) {}
  ~PendingReply() {
    if (!answered_) answer({});
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(Bytes bytes) {
    if (answered_) return;
    answered_ = true;
    if (!reply_) return;
    post(state_, [reply = std::move(reply_), bytes = std::move(bytes)]() mutable { reply(std::move(bytes)); });
  }

 private:
  std::weak_ptr<State> state_;
  BinaryReply reply_;
  bool answered_ = false;
};

QueuedMessenger::QueuedMessenger() : state_(std::make_shared<State>()) {}

QueuedMessenger::~QueuedMessenger() = default;

void QueuedMessenger::post(const std::weak_ptr<State>& state, std::function<void()> work) {
  auto strong = state.lock();
  if (!strong) return;
  QMetaObject::invokeMethod(&strong->context, std::move(work), Qt::QueuedConnection);
}

void QueuedMessenger::send(const std::string& channel, Bytes message, BinaryReply reply) {
  std::weak_ptr<State> state = state_;
  post(state, [state, channel, message = std::move(message), reply = std::move(reply)]() mutable {
    deliver(state, channel, std::move(message), std::move(reply));
  });
}

void QueuedMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  if (handler) {
    state_->handlers[channel] = std::move(handler);
  } else {
    state_->handlers.erase(channel);
  }
}

void QueuedMessenger::deliver(const std::weak_ptr<State>& state, const std::string& channel, Bytes message,
                              BinaryReply reply) {
  auto strong = state.lock();
  if (!strong) return;
  auto pending = std::make_shared<PendingReply>(state, std::move(reply));
  auto it = strong->handlers.find(channel);
  if (it == strong->handlers.end()) return;  // the dropped slot sends the empty reply
  // A copy: the handler may replace or remove itself, or pump events that do, while it runs.
  BinaryMessageHandler handler = it->second;
  strong.reset();
  try {
    handler(std::move(message), [pending](Bytes bytes) { pending->answer(std::move(bytes)); });
  } catch (const std::exception& e) {
    // An exception must not unwind through Qt's event loop.
    qWarning("message handler for %s failed: %s", channel.c_str(), e.what());
  }
}

}  // namespace vesk
