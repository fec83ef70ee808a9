#pragma once

// Proxy mode: the core alone, with its HTTP and SOCKS inbounds on loopback, and the user's proxy
// setting pointed at the HTTP one. No adapter, no route, no DNS change: nothing that needs
// administrator rights.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"
#include "host/controller/vpn_channel.h"

namespace vesk::controller {

// Failure codes of a proxy-mode start ("vpnErrorCode").
inline constexpr char kProxyCoreMissing[] = "proxy_core_missing";
inline constexpr char kProxyCoreChanged[] = "proxy_core_changed";
// Detail "<core> exit=<code>".
inline constexpr char kProxyCoreExited[] = "proxy_core_exited";
// Detail "<core> port=<http port>".
inline constexpr char kProxyPortTimeout[] = "proxy_port_timeout";

// What the user's proxy setting became ("desktopProxy").
inline constexpr char kDesktopProxyWindows[] = "windows";
inline constexpr char kDesktopProxyNone[] = "none";

inline constexpr std::uint32_t kVersionWaitMs = 5000;
inline constexpr std::size_t kVersionOutputBytes = 4096;
inline constexpr std::uint32_t kProxyPortWaitMs = 10000;
inline constexpr std::uint32_t kProxyPortPollMs = 100;
// A connect to a loopback port is answered at once when something listens. Windows retries a refused
// one for about a second, so each check gives up early and the wait tries again.
inline constexpr std::uint32_t kProxyPortConnectMs = 50;

// "xray", "sing-box" or "v2ray" when the first word of a version text is Xray, sing-box or V2Ray
// (letter case aside, after leading white space); empty otherwise.
std::string CoreNameFromVersion(std::string_view output);

struct ProxyCore {
  std::wstring program;  // "xray.exe" or "sing-box.exe" in bin\ beside the program
  std::string name;      // as its version names it
};
// bin\xray.exe, then bin\sing-box.exe: the first that exists as a file, prints (`"<path>" version`) a
// version whose first word names a core and exits with 0 within kVersionWaitMs.
std::optional<ProxyCore> FindProxyCore(ControllerState& state, SystemApi& api);

enum class PortWaitOutcome { kOpen, kCoreExited, kTimedOut, kCancelled };
struct PortWaitResult {
  PortWaitOutcome outcome = PortWaitOutcome::kTimedOut;
  std::uint32_t exitCode = 0;  // with kCoreExited
};
// Until 127.0.0.1:port accepts a connection, at most kProxyPortWaitMs: each check looks for a
// cancellation, that the core still runs, then at the port, and pumps kProxyPortPollMs. Stops nothing.
PortWaitResult WaitForProxyPort(ControllerState& state, SystemApi& api, Handle core, std::uint16_t port);

// The proxy-mode start after the teardown: the core identified again (it must be the one the document
// was written for), started alone with the document, its HTTP port waited for, then the user's proxy
// setting pointed at it. Every failure leaves nothing behind.
StartVpnOutcome StartProxyMode(ControllerState& state, SystemApi& api, const StartVpnArguments& arguments);

}  // namespace vesk::controller
