#pragma once

// The tunnel service's side of its pipe connections, without the pipe: which calls reach the controller,
// and who the tunnel belongs to. The tunnel belongs to the connection that started it: another connection
// cannot start over it, stop it or read its counters and reports, and when the owner's connection ends
// (the window closed, crashed or was killed) the tunnel is torn down as closing the window does.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"

namespace vesk::service {

// A "startVpn" while another connection's tunnel is up ("vpnErrorCode").
inline constexpr char kTunnelInUse[] = "tunnel_in_use";

class TunnelServiceDispatcher {
 public:
  using ConnectionId = std::uint64_t;
  // Sends one pipe message (tunnel_pipe_message.h) on a connection.
  using Sender = std::function<void(ConnectionId, std::vector<std::uint8_t> message)>;

  TunnelServiceDispatcher(controller::ControllerState& state, controller::SystemApi& api, Sender send);

  void Opened(ConnectionId connection);
  // One frame's message. False when the connection must be closed unanswered: no call number, a call the
  // codec cannot read, or a method the channel does not have. Nothing of such a message reaches the
  // controller.
  bool Arrived(ConnectionId connection, std::span<const std::uint8_t> message);
  // Replies to calls of a closed connection are dropped.
  void Closed(ConnectionId connection);

  std::optional<ConnectionId> owner() const { return owner_; }

 private:
  bool TunnelBusy() const;
  bool OwnedByAnother(ConnectionId connection) const;

  controller::ControllerState& state_;
  controller::SystemApi& api_;
  Sender send_;
  std::set<ConnectionId> open_;
  std::optional<ConnectionId> owner_;
};

}  // namespace vesk::service
