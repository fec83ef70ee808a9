#pragma once

// Registers the tunnel channel on the engine's messenger.

namespace vesk {

class Engine;

namespace controller {
struct ControllerState;
class SystemApi;
}  // namespace controller

// With no engine or no messenger it does nothing. Otherwise it creates the channel
// "vev.evizuze.rir/vpn", stores it in the process-wide controller record (deleting one stored
// before) and installs the dispatcher: on Windows over the real system layer; on Linux the process's
// proxy-mode controller (host/linux/proxy_controller.h); elsewhere the dispatcher without a tunnel, whose
// "startVpn" answers "platform_unsupported".
void RegisterVpnChannel(Engine* engine);

// The same over the given record and system layer, which must outlive the channel.
void RegisterVpnChannel(Engine* engine, controller::ControllerState& state, controller::SystemApi& api);

}  // namespace vesk
