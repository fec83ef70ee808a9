#pragma once

// The tunnel channel: its contract (methods, start arguments, answers) and the dispatcher that
// carries out each call over the controller's record and the system layer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/method_call.h"
#include "engine/method_result.h"
#include "host/controller/controller_state.h"
#include "host/controller/core_processes.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr char kVpnChannelName[] = "vev.evizuze.rir/vpn";

inline constexpr char kPrepareVpnMethod[] = "prepareVpn";
inline constexpr char kRequestVpnPermissionMethod[] = "requestVpnPermission";
inline constexpr char kStartVpnMethod[] = "startVpn";
inline constexpr char kStopVpnMethod[] = "stopVpn";
// Answers "rxBytes", "txBytes", "rxPackets", "txPackets" (int64): the tunnel adapter's totals while
// connected, zeros otherwise. Connected in proxy mode there is no adapter and the core's own counters
// are not read here: zeros and "countersAvailable": false. Once after a core ended by itself while connected (the teardown has run
// by then) the answer also holds "connected": false, "vpnErrorCode": "core_exited" and
// "vpnErrorDetail": "<core> exit=<code>" with <core> one of sing-box, xray, tun2socks (in proxy mode
// the name the core's version gave: xray, sing-box or v2ray).
// Once after the watch pinned the server routes to a new physical gateway (the machine moved to
// another network while connected) the answer also holds "networkChanged": true; the tunnel is still
// up, and the app may check that traffic flows. Both reports belong to the tunnel they happened to: a
// "startVpn" or a "stopVpn" drops one that was not read.
inline constexpr char kGetVpnTrafficStatsMethod[] = "getVpnTrafficStats";
// Answers a bool: true when a physical interface (never our tunnel) that is up has an IPv4 gateway,
// so that a connection attempt can reach anything at all. Where no tunnel can be built: true.
inline constexpr char kHasUsableNetworkMethod[] = "hasUsableNetwork";
// Answers the connection modes this host builds, its default first: ["tun", "proxy"] on Windows,
// ["proxy"] where only the system proxy exists.
inline constexpr char kGetConnectionModesMethod[] = "getConnectionModes";
// Answers {"core": NAME}: the proxy core in bin\ as FindProxyCore names it ("xray", "sing-box",
// "v2ray"), or "" when there is none. It runs the cores' version commands (up to 5 s each), pumping
// messages meanwhile like every other wait.
inline constexpr char kGetProxyCoreMethod[] = "getProxyCore";
// Answers {"lines": [...]}: the last kCoreLogLines lines of the cores' output, which the controller keeps in
// its protected folder (the user cannot read it there); [] when there is none.
inline constexpr char kGetCoreLogMethod[] = "getCoreLog";
// Answers {"alias": NAME}: the friendly name of the physical interface that carries traffic outside any
// tunnel (FindPhysicalNetwork), "" when there is none. The Xray document binds its direct outbound to it.
inline constexpr char kGetPhysicalInterfaceMethod[] = "getPhysicalInterface";
inline constexpr std::size_t kCoreLogLines = 200;

// Every method the channel has; a call of any other never reaches the controller from the service's pipe.
inline constexpr std::string_view kVpnChannelMethods[] = {
    kPrepareVpnMethod, kRequestVpnPermissionMethod, kStartVpnMethod, kStopVpnMethod, kGetVpnTrafficStatsMethod,
    kHasUsableNetworkMethod, kGetConnectionModesMethod, kGetProxyCoreMethod, kGetCoreLogMethod,
    kGetPhysicalInterfaceMethod};

inline constexpr char kInvalidArgsChannelCode[] = "INVALID_ARGS";
inline constexpr char kConfigPathRequired[] = "configPath required";

// Failure codes of the start ("vpnErrorCode"); ConfigureTunnel's own are in tunnel_network.h.
inline constexpr char kSingBoxExeMissing[] = "sing_box_exe_missing";
inline constexpr char kWintunDllMissing[] = "wintun_dll_missing";
inline constexpr char kSingBoxStartFailed[] = "sing_box_start_failed";
inline constexpr char kSingBoxExited[] = "sing_box_exited";
inline constexpr char kSingBoxBypassRouteFailed[] = "singbox_bypass_route_failed";
inline constexpr char kVpnRouteUnknown[] = "vpn_route_unknown";
inline constexpr char kPlatformUnsupported[] = "platform_unsupported";
// Proxy mode's own codes are in proxy_mode.h; "invalid_args" there: ports outside 1..65535 or equal,
// or an unknown "connectionMode".
// Also "journal_write_failed" (kJournalWriteFailed, journal_file.h), on both paths: the network journal
// could not be written before a change, so the change was not made. Met before the first change (the
// first core), the start changed nothing; met later, it has undone what it made.

// Failure texts of the Xray path ("error").
inline constexpr char kXrayStartFailedText[] = "Failed to start xray. Run as Administrator and ensure bin\\xray.exe exists.";
inline constexpr char kNoActiveInterfaceText[] = "No active network interface. Connect to Wi-Fi or Ethernet.";
inline constexpr char kTun2socksStartFailedText[] =
    "Failed to start tun2socks. Run as Administrator and ensure bin\\tun2socks.exe exists.";
inline constexpr char kServerListRequiredText[] =
    "vpnServerIpv4 / vpnServerIpv4List required (Frontend must resolve VLESS server IPv4).";
// Answer to a "startVpn" that arrives while another start is still waiting.
inline constexpr char kStartAlreadyRunningText[] = "A VPN start is already in progress.";

// The argument map of "startVpn", decoded. Strings are UTF-16 toward the system.
struct StartVpnArguments {
  std::wstring configPath;
  // The document's text when the call carries it ("configText": the service's pipe road); otherwise the
  // controller reads configPath. Either way the core runs a checked copy in the controller's own folder.
  std::optional<std::string> configText;
  bool singBox = false;
  // Canonical dotted IPv4 texts, in order; entries that are empty or no IPv4 address are skipped.
  std::vector<std::wstring> servers;
  std::wstring singboxLogPath;
  std::wstring socksHost = L"127.0.0.1";
  SocksCredentials socksCredentials;
  // In proxy mode true unless given as false.
  bool applySystemProxy = false;
  // "leakGuard": the Xray path keeps IPv6 from leaving around the tunnel (ipv6_guard.h); sing-box's document
  // carries its own guard.
  bool leakGuard = false;
  std::int32_t systemMixedPort = 7890;

  // "connectionMode": "proxy" (anything else that is a string but "tun" makes the arguments invalid).
  bool proxyMode = false;
  // Proxy mode: the core the document was written for ("proxyCore"), and its two loopback inbounds.
  std::string proxyCore;
  std::uint16_t httpProxyPort = 0;
  std::uint16_t socksProxyPort = 0;
  // Answered "invalid_args" before anything is touched.
  bool invalid = false;
};

// Nothing when "configPath" is missing, not a non-empty string, holds a double quote or ends with a
// backslash.
// A value of another kind than expected counts as absent; keys that are not strings are ignored.
std::optional<StartVpnArguments> ParseStartVpnArguments(const EncodableValue& arguments);

// What a proxy-mode start adds to "connected": true.
struct ProxyEndpoints {
  std::string proxyAddress;  // "127.0.0.1:<http port>"
  std::string socksAddress;  // "127.0.0.1:<socks port>"
  std::string desktopProxy;  // "windows" (the user's proxy setting points at it) or "none"
  bool operator==(const ProxyEndpoints&) const = default;
};

// How a start ended; turned into the answer map by ToResultMap.
struct StartVpnOutcome {
  bool connected = false;
  std::string errorCode;    // "vpnErrorCode"
  std::string errorDetail;  // "vpnErrorDetail", only with a code
  std::string errorText;    // "error"
  std::optional<ProxyEndpoints> proxy;  // only when connected in proxy mode

  static StartVpnOutcome Connected() { return {true, {}, {}, {}, {}}; }
  static StartVpnOutcome ConnectedProxy(ProxyEndpoints endpoints) { return {true, {}, {}, {}, std::move(endpoints)}; }
  static StartVpnOutcome Code(std::string code, std::string detail = {}) {
    return {false, std::move(code), std::move(detail), {}, {}};
  }
  static StartVpnOutcome Text(std::string text) { return {false, {}, {}, std::move(text), {}}; }
};
EncodableValue ToResultMap(const StartVpnOutcome& outcome);

// The answer to a failed ConfigureTunnel: its code, or "vpn_route_unknown" when it left none, with
// its detail when there is one.
StartVpnOutcome ConfigureTunnelFailure(const ControllerState& state);

// The start: invalid arguments answered first, then teardown, then the sing-box, the Xray or the
// proxy-mode sequence (proxy_mode.h). Every failure either ran
// StopAll or happened before anything new was started. After each wait it checks for a "stopVpn"
// answered meanwhile, and then tears down and answers "cancelled".
StartVpnOutcome StartVpn(ControllerState& state, SystemApi& api, const StartVpnArguments& arguments);

// Answers every call exactly once. Calls that arrive while a start, a teardown or a re-pin of the
// server routes pumps messages are answered nested, except: a "startVpn" is refused; a "stopVpn" is
// answered once the running start or teardown has ended, and a start it interrupts tears down what it
// made and answers "cancelled" (during a re-pin it tears down at once, routes of both gateways included).
void HandleVpnCall(ControllerState& state, SystemApi& api, const MethodCall& call,
                   std::unique_ptr<MethodResult> result);

// Where no tunnel can be built: the same contract, but "startVpn" answers "platform_unsupported"
// (after the configPath check), "stopVpn" false, "getVpnTrafficStats" four zeros and
// "hasUsableNetwork" true.
void HandleVpnCallWithoutTunnel(const MethodCall& call, std::unique_ptr<MethodResult> result);

// The controller's one record for the whole process.
ControllerState& ProcessControllerState();

#ifdef _WIN32
// The process-wide record over the real system layer.
void HandleVpnCall(const MethodCall& call, std::unique_ptr<MethodResult> result);
// The real system layer, one for the process.
SystemApi& ProcessSystemApi();
#endif

}  // namespace vesk::controller
