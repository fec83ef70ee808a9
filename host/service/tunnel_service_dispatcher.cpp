#include "host/service/tunnel_service_dispatcher.h"

#include <memory>
#include <string_view>
#include <utility>

#include "engine/method_result.h"
#include "host/controller/channel_frame.h"
#include "host/controller/core_document_adoption.h"
#include "host/controller/vpn_channel.h"
#include "host/service/tunnel_pipe_message.h"

namespace vesk::service {

namespace {

bool HasDocumentText(const EncodableValue& arguments) {
  if (arguments.getIf<EncodableMap>() == nullptr) return false;
  const EncodableValue* text = arguments.find("configText");
  return text != nullptr && text->getIf<std::string>() != nullptr;
}

}  // namespace

TunnelServiceDispatcher::TunnelServiceDispatcher(controller::ControllerState& state, controller::SystemApi& api,
                                                 Sender send)
    : state_(state), api_(api), send_(std::move(send)) {}

void TunnelServiceDispatcher::Opened(ConnectionId connection) { open_.insert(connection); }

bool TunnelServiceDispatcher::TunnelBusy() const {
  return state_.connected || state_.startRunning || state_.teardownRunning || !state_.IsIdle();
}

bool TunnelServiceDispatcher::OwnedByAnother(ConnectionId connection) const {
  return owner_ && *owner_ != connection && open_.contains(*owner_);
}

bool TunnelServiceDispatcher::Arrived(ConnectionId connection, std::span<const std::uint8_t> message) {
  if (!open_.contains(connection)) return false;
  const std::optional<PipeMessage> framed = SplitPipeMessage(message);
  if (!framed) return false;
  std::optional<MethodCall> call = controller::DecodeCallFrame(framed->body, controller::kVpnChannelMethods);
  if (!call) return false;

  const std::uint32_t callId = framed->callId;
  auto result = std::make_unique<MethodResult>([this, connection, callId](std::vector<std::uint8_t> envelope) {
    if (open_.contains(connection)) send_(connection, EncodePipeMessage(callId, envelope));
  });
  const std::string& method = call->methodName();
  if (method == controller::kStartVpnMethod) {
    if (OwnedByAnother(connection) && TunnelBusy()) {
      result->Success(controller::ToResultMap(controller::StartVpnOutcome::Code(kTunnelInUse)));
      return true;
    }
    // The service never reads a document from a path the window names: the window's side sends its text.
    if (!HasDocumentText(call->arguments())) {
      result->Success(controller::ToResultMap(
          controller::StartVpnOutcome::Code(controller::kCoreDocumentRefused, "no document in the call")));
      return true;
    }
    owner_ = connection;
    // The service's own user is not the window's: the proxy setting it would change is LocalSystem's. The
    // answer then says "desktopProxy": "none", and the window shows the address to set by hand.
    EncodableMap arguments = *call->arguments().getIf<EncodableMap>();
    arguments[EncodableValue("applySystemProxy")] = EncodableValue(false);
    call = MethodCall(call->methodName(), EncodableValue(std::move(arguments)));
  } else if ((method == controller::kStopVpnMethod || method == controller::kGetVpnTrafficStatsMethod) &&
             OwnedByAnother(connection)) {
    // Another window's tunnel: this one sees none, and the owner's reports stay for the owner.
    controller::HandleVpnCallWithoutTunnel(*call, std::move(result));
    return true;
  } else if (method == controller::kGetCoreLogMethod && OwnedByAnother(connection)) {
    // It names the sites the owner visits.
    result->Success(EncodableMap{{EncodableValue("lines"), EncodableValue(EncodableList{})}});
    return true;
  }
  controller::HandleVpnCall(state_, api_, *call, std::move(result));
  return true;
}

void TunnelServiceDispatcher::Closed(ConnectionId connection) {
  open_.erase(connection);
  if (owner_ != connection) return;
  owner_.reset();
  if (!TunnelBusy()) return;
  // As a "stopVpn" from the window: a running start is cancelled at its next check, a teardown in progress
  // is waited for, and nobody is left to answer.
  controller::HandleVpnCall(state_, api_, MethodCall(controller::kStopVpnMethod),
                            std::make_unique<MethodResult>([](std::vector<std::uint8_t>) {}));
}

}  // namespace vesk::service
