/*
 * Carries method calls over a messenger that knows only channel names and bytes. An outgoing call
 * is encoded, sent and matched with a decoded reply envelope; the coroutine form turns error
 * answers into exceptions, while the callback form hands over the MethodReply itself. An incoming
 * message is decoded and given to the handler with a MethodResult that wraps the messenger's reply
 * function. The channel object holds just a name and a messenger pointer it does not own, so the
 * messenger must outlive its use here.
 */
#include "engine/method_channel.h"

#include "engine/codec_error.h"
#include "engine/missing_plugin_error.h"
#include "engine/platform_error.h"
#include "engine/standard_codec.h"

#include <coroutine>

namespace vesk {

namespace {

// Sends one message and resumes the awaiting coroutine with the reply bytes.
class ReplyAwaiter {
 public:
  ReplyAwaiter(BinaryMessenger* messenger, std::string channel, BinaryMessenger::Bytes message)
      : messenger_(messenger), channel_(std::move(channel)), message_(std::move(message)) {}

  bool await_ready() const noexcept { return false; }
  // The callback may capture this because the awaiter lives in the frame of the suspended
  // coroutine. reply_ has to be stored before resume(), which goes straight on to await_resume().
  void await_suspend(std::coroutine_handle<> waiting) {
    messenger_->send(channel_, std::move(message_), [this, waiting](BinaryMessenger::Bytes reply) {
      reply_ = std::move(reply);
      waiting.resume();
    });
  }
  BinaryMessenger::Bytes await_resume() { return std::move(reply_); }

 private:
  BinaryMessenger* messenger_;
  std::string channel_;
  BinaryMessenger::Bytes message_;
  BinaryMessenger::Bytes reply_;
};

// Strings and arguments are taken by value so that they live in the coroutine frame; references
// could dangle after the first suspension. Exceptions thrown here, even the one for a null
// messenger, reach the caller through the task.
QCoro::Task<EncodableValue> call(BinaryMessenger* messenger, std::string channel, std::string method,
                                 EncodableValue arguments) {
  if (!messenger) throw MissingPluginError(method, channel);
  // method is copied rather than moved, as the exception at the end still needs it.
  auto message = StandardCodec::encodeMethodCall(MethodCall(method, std::move(arguments)));
  const auto bytes = co_await ReplyAwaiter(messenger, channel, std::move(message));
  MethodReply reply = StandardCodec::decodeEnvelope(bytes);
  switch (reply.kind) {
    case MethodReply::Kind::Success:
      co_return std::move(reply.value);
    case MethodReply::Kind::Error:
      throw PlatformError(std::move(reply.errorCode), std::move(reply.errorMessage), std::move(reply.errorDetails));
    // An empty reply decodes to this kind and ends in the exception below.
    case MethodReply::Kind::NotImplemented:
      break;
  }
  throw MissingPluginError(method, channel);
}

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (!messenger_) return;
  if (!handler) {
    messenger_->setMessageHandler(name_, nullptr);
    return;
  }
  // The lambda owns the handler and does not refer to the channel, so the registration outlasts
  // this object until it is replaced or removed.
  messenger_->setMessageHandler(
      name_, [handler = std::move(handler)](BinaryMessenger::Bytes message, BinaryMessenger::BinaryReply reply) {
        // Created before decoding, so that a malformed message can be answered as well.
        auto result = std::make_unique<MethodResult>(std::move(reply));
        std::optional<MethodCall> call;
        try {
          call = StandardCodec::decodeMethodCall(message);
        } catch (const CodecError& e) {
          result->Error(kBadMessageCode, e.what());
          return;
        }
        handler(*call, std::move(result));
      });
}

QCoro::Task<EncodableValue> MethodChannel::invokeMethod(std::string method, EncodableValue arguments) const {
  // Everything the call needs is copied now, so the channel may go away while the call is in flight.
  return call(messenger_, name_, std::move(method), std::move(arguments));
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 std::function<void(MethodReply)> onReply) const {
  // With no messenger the callback runs inside this call, before it returns.
  if (!messenger_) {
    if (onReply) onReply(MethodReply::notImplemented());
    return;
  }
  // Encoding happens before the send: arguments the codec refuses throw CodecError to the caller,
  // and onReply is not called.
  messenger_->send(name_, StandardCodec::encodeMethodCall(MethodCall(method, arguments)),
                   [onReply = std::move(onReply)](BinaryMessenger::Bytes bytes) {
                     // A call without a callback is still sent; its reply is ignored undecoded.
                     if (!onReply) return;
                     MethodReply reply;
                     try {
                       reply = StandardCodec::decodeEnvelope(bytes);
                     } catch (const CodecError& e) {
                       reply = MethodReply::error(kBadMessageCode, e.what());
                     }
                     onReply(std::move(reply));
                   });
}

}  // namespace vesk
