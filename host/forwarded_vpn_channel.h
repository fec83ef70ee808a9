#pragma once

// The tunnel channel carried to the tunnel service (Windows, a window without administrator rights): each
// call goes out on the service's pipe as it is, except that a "startVpn" also carries the text of the
// document the application wrote ("configText"), so that the service never reads the user's folders.
// The application library sees the same calls and answers as on the in-process road.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include <chrono>

#include "engine/method_call.h"
#include "engine/method_result.h"

namespace vesk::host {

// Answers when the service cannot be reached ("vpnErrorCode" of "startVpn"), and the report of the next
// counters answer after the service went away under a running tunnel.
inline constexpr char kTunnelServiceUnavailable[] = "tunnel_service_unavailable";
inline constexpr char kTunnelServiceLost[] = "tunnel_service_lost";

// The pipe to the service, seen from the window thread.
class TunnelServiceLink {
 public:
  virtual ~TunnelServiceLink() = default;
  // Connects when not connected. False when the service cannot be reached now.
  virtual bool connect() = 0;
  // One pipe message (host/service/tunnel_pipe_message.h). False when it did not go out.
  virtual bool send(const std::vector<std::uint8_t>& message) = 0;

  // Set by the channel; the link calls them on the window thread. After onClosed, connect() may be tried again.
  std::function<void(std::vector<std::uint8_t> message)> onMessage;
  std::function<void()> onClosed;
};

class ForwardedVpnChannel {
 public:
  // A start that finds no service waits this long for it (the window may start at sign-in before the
  // service has opened its pipe), trying again at each step.
  static constexpr std::chrono::milliseconds kStartWaitsForService{15000};
  static constexpr std::chrono::milliseconds kServiceRetryStep{500};

  explicit ForwardedVpnChannel(std::unique_ptr<TunnelServiceLink> link,
                               std::chrono::milliseconds startWaitsForService = kStartWaitsForService);
  ~ForwardedVpnChannel();

  void handleCall(const MethodCall& call, std::unique_ptr<MethodResult> result);

 private:
  struct Waiting {
    std::string method;
    std::unique_ptr<MethodResult> result;
  };

  // Sends the call once the service is reached; a start keeps trying until `deadline`.
  void forward(MethodCall call, std::unique_ptr<MethodResult> result, std::chrono::steady_clock::time_point deadline);
  void replyArrived(std::vector<std::uint8_t> message);
  void linkClosed();
  // What the window hears for a call the service cannot take.
  void answerWithoutService(const std::string& method, MethodResult& result, const char* startCode);

  std::unique_ptr<TunnelServiceLink> link_;
  // The retries' timers die with the channel.
  QObject timers_;
  std::chrono::milliseconds startWaitsForService_;
  std::map<std::uint32_t, Waiting> waiting_;
  std::uint32_t nextCallId_ = 1;
  // A start was answered "connected" and nothing since said the tunnel is down.
  bool tunnelUp_ = false;
  // The service went away under that tunnel: the next counters answer says so, once.
  bool lostReportDue_ = false;
};

}  // namespace vesk::host
