#include "host/forwarded_vpn_channel.h"

#include <QFile>
#include <QTimer>

#include <cstdio>

#include "engine/encodable_value.h"
#include "engine/standard_codec.h"
#include "host/controller/channel_frame.h"
#include "host/controller/core_document_check.h"
#include "host/controller/vpn_channel.h"
#include "host/service/tunnel_pipe_message.h"

namespace vesk::host {

namespace {

EncodableValue ZeroCounters() {
  return EncodableMap{{EncodableValue("rxBytes"), EncodableValue(std::int64_t(0))},
                      {EncodableValue("txBytes"), EncodableValue(std::int64_t(0))},
                      {EncodableValue("rxPackets"), EncodableValue(std::int64_t(0))},
                      {EncodableValue("txPackets"), EncodableValue(std::int64_t(0))}};
}

EncodableValue NotConnected(const char* code) {
  return EncodableMap{{EncodableValue("connected"), EncodableValue(false)},
                      {EncodableValue("vpnErrorCode"), EncodableValue(std::string(code))}};
}

bool AnsweredConnected(const MethodReply& reply) {
  if (reply.kind != MethodReply::Kind::Success) return false;
  const EncodableValue* connected = reply.value.find("connected");
  const bool* flag = connected ? connected->getIf<bool>() : nullptr;
  return flag != nullptr && *flag;
}

// The document the application wrote for this start, taken into the call and removed from the user's
// folder: it holds the VLESS id and the SOCKS password, and the service keeps its own copy. Left out when it
// cannot be read whole; the service then refuses the start.
void TakeDocumentIntoCall(MethodCall& call) {
  const EncodableValue* path = call.arguments().find("configPath");
  const std::string* text = path ? path->getIf<std::string>() : nullptr;
  if (text == nullptr) return;
  QFile file(QString::fromStdString(*text));
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray document = file.read(qint64(controller::kMaxCoreDocumentBytes) + 1);
  file.close();
  if (document.size() > qint64(controller::kMaxCoreDocumentBytes)) return;
  QFile::remove(file.fileName());
  EncodableMap arguments = *call.arguments().getIf<EncodableMap>();
  arguments[EncodableValue("configText")] = EncodableValue(document.toStdString());
  call = MethodCall(call.methodName(), EncodableValue(std::move(arguments)));
}

}  // namespace

ForwardedVpnChannel::ForwardedVpnChannel(std::unique_ptr<TunnelServiceLink> link,
                                         std::chrono::milliseconds startWaitsForService)
    : link_(std::move(link)), startWaitsForService_(startWaitsForService) {
  link_->onMessage = [this](std::vector<std::uint8_t> message) { replyArrived(std::move(message)); };
  link_->onClosed = [this] { linkClosed(); };
}

ForwardedVpnChannel::~ForwardedVpnChannel() {
  link_->onMessage = nullptr;
  link_->onClosed = nullptr;
}

void ForwardedVpnChannel::handleCall(const MethodCall& received, std::unique_ptr<MethodResult> result) {
  const std::string& method = received.methodName();
  if (method == controller::kGetVpnTrafficStatsMethod && lostReportDue_) {
    lostReportDue_ = false;
    EncodableMap map = *ZeroCounters().getIf<EncodableMap>();
    map[EncodableValue("connected")] = EncodableValue(false);
    map[EncodableValue("vpnErrorCode")] = EncodableValue(std::string(kTunnelServiceLost));
    result->Success(EncodableValue(std::move(map)));
    return;
  }
  if (method == controller::kStopVpnMethod) lostReportDue_ = false;
  MethodCall call = received;
  if (method == controller::kStartVpnMethod && call.arguments().getIf<EncodableMap>() != nullptr) {
    TakeDocumentIntoCall(call);
  }
  forward(std::move(call), std::move(result), std::chrono::steady_clock::now() + startWaitsForService_);
}

void ForwardedVpnChannel::forward(MethodCall call, std::unique_ptr<MethodResult> result,
                                  std::chrono::steady_clock::time_point deadline) {
  const std::string& method = call.methodName();
  if (!link_->connect()) {
    if (method != controller::kStartVpnMethod || std::chrono::steady_clock::now() >= deadline) {
      answerWithoutService(method, *result, kTunnelServiceUnavailable);
      return;
    }
    // Held in a shared slot: the timer's functor must be copyable.
    auto waiting = std::make_shared<std::unique_ptr<MethodResult>>(std::move(result));
    QTimer::singleShot(kServiceRetryStep, &timers_, [this, call, waiting, deadline] {
      forward(call, std::move(*waiting), deadline);
    });
    return;
  }
  const std::uint32_t callId = nextCallId_++;
  waiting_.emplace(callId, Waiting{method, std::move(result)});
  if (!link_->send(service::EncodePipeMessage(callId, StandardCodec::encodeMethodCall(call)))) linkClosed();
}

void ForwardedVpnChannel::replyArrived(std::vector<std::uint8_t> message) {
  const std::optional<service::PipeMessage> framed = service::SplitPipeMessage(message);
  const auto found = framed ? waiting_.find(framed->callId) : waiting_.end();
  std::optional<MethodReply> reply;
  if (found != waiting_.end()) {
    // The codec's not-implemented reply is the empty message.
    reply = framed->body.empty() ? MethodReply::notImplemented() : controller::DecodeReplyFrame(framed->body);
  }
  if (!reply) {
    std::fprintf(stderr, "veskvpn_app: the tunnel service sent an answer that fits no call\n");
    return;
  }
  Waiting waiting = std::move(found->second);
  waiting_.erase(found);
  if (waiting.method == controller::kStartVpnMethod) tunnelUp_ = AnsweredConnected(*reply);
  if (waiting.method == controller::kStopVpnMethod) tunnelUp_ = false;
  switch (reply->kind) {
    case MethodReply::Kind::Success:
      waiting.result->Success(reply->value);
      break;
    case MethodReply::Kind::Error:
      waiting.result->Error(reply->errorCode, reply->errorMessage, reply->errorDetails);
      break;
    case MethodReply::Kind::NotImplemented:
      waiting.result->NotImplemented();
      break;
  }
}

void ForwardedVpnChannel::linkClosed() {
  // The service ended (or restarted) under us: its cores ended with it, so a tunnel that was up is gone.
  std::map<std::uint32_t, Waiting> unanswered = std::move(waiting_);
  waiting_.clear();
  if (tunnelUp_) lostReportDue_ = true;
  tunnelUp_ = false;
  for (auto& [callId, waiting] : unanswered) answerWithoutService(waiting.method, *waiting.result, kTunnelServiceLost);
}

void ForwardedVpnChannel::answerWithoutService(const std::string& method, MethodResult& result, const char* startCode) {
  if (method == controller::kStartVpnMethod) {
    result.Success(NotConnected(startCode));
  } else if (method == controller::kStopVpnMethod) {
    result.Success(EncodableValue(false));
  } else if (method == controller::kGetVpnTrafficStatsMethod) {
    result.Success(ZeroCounters());
  } else if (method == controller::kHasUsableNetworkMethod) {
    result.Success(EncodableValue(true));
  } else if (method == controller::kGetConnectionModesMethod) {
    result.Success(EncodableList{EncodableValue("tun"), EncodableValue("proxy")});
  } else if (method == controller::kGetProxyCoreMethod) {
    result.Success(EncodableMap{{EncodableValue("core"), EncodableValue(std::string())}});
  } else if (method == controller::kGetCoreLogMethod) {
    result.Success(EncodableMap{{EncodableValue("lines"), EncodableValue(EncodableList{})}});
  } else if (method == controller::kGetPhysicalInterfaceMethod) {
    result.Success(EncodableMap{{EncodableValue("alias"), EncodableValue(std::string())}});
  } else if (method == controller::kPrepareVpnMethod || method == controller::kRequestVpnPermissionMethod) {
    result.Success(EncodableValue("ready"));
  } else {
    result.NotImplemented();
  }
}

}  // namespace vesk::host
