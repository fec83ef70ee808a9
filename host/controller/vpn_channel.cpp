#include "host/controller/vpn_channel.h"

#include <string_view>
#include <utility>

#include "host/controller/core_document_adoption.h"
#include "host/controller/core_watch.h"
#include "host/controller/ipv6_guard.h"
#include "host/controller/journal_file.h"
#include "host/controller/message_pump.h"
#include "host/controller/network_watch.h"
#include "host/controller/proxy_mode.h"
#include "host/controller/system_proxy.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/tunnel_network.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr std::uint32_t kXrayPauseMs = 500;

const std::string* StringArgument(const EncodableValue& arguments, std::string_view key) {
  const EncodableValue* value = arguments.find(key);
  return value == nullptr ? nullptr : value->getIf<std::string>();
}

std::wstring WideArgument(const EncodableValue& arguments, std::string_view key) {
  const std::string* text = StringArgument(arguments, key);
  return text == nullptr ? std::wstring() : Utf8ToWide(*text);
}

std::optional<std::wstring> CanonicalIpv4(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto address = ParseIpv4(Utf8ToWide(text));
  if (!address) return std::nullopt;
  return FormatIpv4(*address);
}

std::vector<std::wstring> ServerList(const EncodableValue& arguments) {
  std::vector<std::wstring> servers;
  if (const EncodableValue* list = arguments.find("vpnServerIpv4List")) {
    if (const auto* items = list->getIf<EncodableList>()) {
      for (const EncodableValue& item : *items) {
        const auto* text = item.getIf<std::string>();
        if (text == nullptr) continue;
        if (auto address = CanonicalIpv4(*text)) servers.push_back(std::move(*address));
      }
    }
  }
  if (servers.empty()) {
    if (const std::string* single = StringArgument(arguments, "vpnServerIpv4")) {
      if (auto address = CanonicalIpv4(*single)) servers.push_back(std::move(*address));
    }
  }
  return servers;
}

std::int32_t MixedPort(const EncodableValue& arguments) {
  const EncodableValue* value = arguments.find("systemMixedPort");
  if (value == nullptr) return static_cast<std::int32_t>(kDefaultMixedPort);
  if (const auto* port = value->getIf<std::int32_t>()) return *port;
  if (const auto* port = value->getIf<std::int64_t>()) {
    // The low 32 bits.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*port)));
  }
  return static_cast<std::int32_t>(kDefaultMixedPort);
}

// A port of proxy mode's inbounds: a 32-bit or 64-bit integer in 1..65535; 0 otherwise.
std::uint16_t PortArgument(const EncodableValue& arguments, std::string_view key) {
  const EncodableValue* value = arguments.find(key);
  if (value == nullptr) return 0;
  std::int64_t port = 0;
  if (const auto* narrow = value->getIf<std::int32_t>()) {
    port = *narrow;
  } else if (const auto* wide = value->getIf<std::int64_t>()) {
    port = *wide;
  }
  return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

void ParseConnectionMode(const EncodableValue& arguments, StartVpnArguments& parsed) {
  const std::string* mode = StringArgument(arguments, "connectionMode");
  if (mode == nullptr || *mode == "tun") return;
  if (*mode != "proxy") {
    parsed.invalid = true;
    return;
  }
  parsed.proxyMode = true;
  if (const std::string* core = StringArgument(arguments, "proxyCore")) parsed.proxyCore = *core;
  parsed.httpProxyPort = PortArgument(arguments, "httpProxyPort");
  parsed.socksProxyPort = PortArgument(arguments, "socksProxyPort");
  if (parsed.httpProxyPort == 0 || parsed.socksProxyPort == 0 || parsed.httpProxyPort == parsed.socksProxyPort) {
    parsed.invalid = true;
  }
}

// After a wait in which a "stopVpn" was answered: undo what the start made.
StartVpnOutcome Cancel(ControllerState& state, SystemApi& api) {
  StopAll(state, api);
  return StartVpnOutcome::Code(kStartCancelled);
}

// A change that could not be written down was not made; what the start made before it is undone.
StartVpnOutcome JournalFailure(ControllerState& state, SystemApi& api) {
  StopAll(state, api);
  return StartVpnOutcome::Code(kJournalWriteFailed);
}

StartVpnOutcome StartSingBox(ControllerState& state, SystemApi& api, const StartVpnArguments& arguments,
                             const std::wstring& binDir) {
  // 1-3: nothing has been started yet.
  if (!BinFileExists(api, L"sing-box.exe")) return StartVpnOutcome::Code(kSingBoxExeMissing);
  if (!BinFileExists(api, L"wintun.dll")) return StartVpnOutcome::Code(kWintunDllMissing);
  if (arguments.servers.empty()) return StartVpnOutcome::Code(kInvalidArgs);
  // 4. While the physical interface still carries the default route.
  const std::wstring physicalAlias = FindPhysicalAlias(api);
  const auto gateway = FindGateway(api, physicalAlias);
  if (!gateway) return StartVpnOutcome::Code(kNoIpv4Gateway);
  // 5.
  state.interfacesBeforeLaunch = InterfaceIndexes(api);
  if (!LaunchSingBox(state, api, binDir, arguments.configPath, arguments.singboxLogPath)) {
    if (state.journalWriteFailed) return JournalFailure(state, api);
    return StartVpnOutcome::Code(kSingBoxStartFailed);
  }
  // 6.
  const AdapterWaitResult wait = WaitForSingBoxAdapter(state, api);
  if (wait.outcome == AdapterWaitOutcome::kCancelled) return Cancel(state, api);
  if (wait.outcome != AdapterWaitOutcome::kFound) {
    StopAll(state, api);
    if (wait.outcome == AdapterWaitOutcome::kCoreExited) {
      return StartVpnOutcome::Code(kSingBoxExited, "exit=" + std::to_string(wait.exitCode));
    }
    return StartVpnOutcome::Code(kTunResolveFailed);
  }
  // 7.
  if (const auto adapter = FindTunnelAdapter(api, state.interfacesBeforeLaunch)) {
    state.tunAlias = AliasForLuid(api, adapter->luid);
    SetTunnelDns(state, api, state.tunAlias);
  }
  if (state.journalWriteFailed) return JournalFailure(state, api);
  if (state.cancelRequested) return Cancel(state, api);
  // 8.
  const bool routed = AddBypassRoutes(state, api, arguments.servers, physicalAlias, *gateway);
  if (state.journalWriteFailed) return JournalFailure(state, api);
  if (state.cancelRequested) return Cancel(state, api);
  if (!routed) {
    StopAll(state, api);
    return StartVpnOutcome::Code(kSingBoxBypassRouteFailed);
  }
  // 9.
  if (arguments.applySystemProxy) SetSystemProxy(state, api, arguments.systemMixedPort);
  if (state.journalWriteFailed) return JournalFailure(state, api);
  state.connected = true;
  return StartVpnOutcome::Connected();
}

StartVpnOutcome StartXray(ControllerState& state, SystemApi& api, const StartVpnArguments& arguments,
                          const std::wstring& binDir) {
  // 1. Nothing else runs yet, so nothing is undone.
  if (!LaunchXray(state, api, binDir, arguments.configPath)) {
    if (state.journalWriteFailed) return JournalFailure(state, api);
    return StartVpnOutcome::Text(kXrayStartFailedText);
  }
  // 2-3.
  PumpFor(api, kXrayPauseMs);
  if (state.cancelRequested) return Cancel(state, api);
  const std::wstring physicalAlias = FindPhysicalAlias(api);
  if (physicalAlias.empty()) {
    StopAll(state, api);
    return StartVpnOutcome::Text(kNoActiveInterfaceText);
  }
  // 5. tun2socks makes the adapter.
  state.interfacesBeforeLaunch = InterfaceIndexes(api);
  if (!LaunchTun2socks(state, api, binDir, arguments.socksHost, arguments.socksCredentials)) {
    if (state.journalWriteFailed) return JournalFailure(state, api);
    StopAll(state, api);
    return StartVpnOutcome::Text(kTun2socksStartFailedText);
  }
  // 6. Checked only now, after both cores were started.
  if (arguments.servers.empty()) {
    StopAll(state, api);
    return StartVpnOutcome::Text(kServerListRequiredText);
  }
  // 7-8.
  PumpFor(api, kXrayPauseMs);
  if (state.cancelRequested) return Cancel(state, api);
  const bool configured = ConfigureTunnel(state, api, physicalAlias, arguments.servers);
  if (state.cancelRequested) return Cancel(state, api);
  if (!configured) {
    StopAll(state, api);
    return ConfigureTunnelFailure(state);
  }
  // 8b. After the IPv4 routes: IPv6 goes onto the adapter too.
  if (arguments.leakGuard) {
    const auto adapter = FindTunnelAdapter(api, state.interfacesBeforeLaunch);
    if (!adapter) {
      StopAll(state, api);
      return StartVpnOutcome::Code(kTunResolveFailed);
    }
    const bool guarded = AddIpv6Guard(state, api, *adapter);
    if (state.journalWriteFailed) return JournalFailure(state, api);
    if (!guarded) {
      const StartVpnOutcome failure = ConfigureTunnelFailure(state);
      StopAll(state, api);
      return failure;
    }
  }
  // 9.
  if (arguments.applySystemProxy) SetSystemProxy(state, api, arguments.systemMixedPort);
  if (state.journalWriteFailed) return JournalFailure(state, api);
  state.connected = true;
  return StartVpnOutcome::Connected();
}

EncodableMap TrafficMap(const TrafficCounters& counters) {
  return EncodableMap{
      {EncodableValue("rxBytes"), EncodableValue(static_cast<std::int64_t>(counters.rxBytes))},
      {EncodableValue("txBytes"), EncodableValue(static_cast<std::int64_t>(counters.txBytes))},
      {EncodableValue("rxPackets"), EncodableValue(static_cast<std::int64_t>(counters.rxPackets))},
      {EncodableValue("txPackets"), EncodableValue(static_cast<std::int64_t>(counters.txPackets))},
  };
}

void AnswerConfigPathRequired(MethodResult& result) { result.Error(kInvalidArgsChannelCode, kConfigPathRequired); }

// The length of a start: the busy flag, and on the way out (also by an exception) the "stopVpn"
// calls that waited for it are answered.
class StartScope {
 public:
  explicit StartScope(ControllerState& state) : state_(state) {
    state_.startRunning = true;
    state_.cancelRequested = false;
  }
  ~StartScope() {
    state_.startRunning = false;
    state_.cancelRequested = false;
    AnswerWaitingStops(state_);
  }
  StartScope(const StartScope&) = delete;
  StartScope& operator=(const StartScope&) = delete;

 private:
  ControllerState& state_;
};

// Enough for the last lines of any start's output: the file begins anew with each start.
constexpr std::size_t kCoreLogReadBytes = 8 * 1024 * 1024;

EncodableValue CoreLogLines(const ControllerState& state, SystemApi& api) {
  std::string text;
  EncodableList lines;
  if (state.protectedFolder.empty() ||
      api.ReadWholeFile(state.protectedFolder + L"\\" + kCoreLogFileName, kCoreLogReadBytes, text) != win::kErrorSuccess) {
    return EncodableMap{{EncodableValue("lines"), EncodableValue(std::move(lines))}};
  }
  std::vector<std::string_view> all;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    all.push_back(line);
    start = end + 1;
  }
  const std::size_t first = all.size() > kCoreLogLines ? all.size() - kCoreLogLines : 0;
  for (std::size_t i = first; i < all.size(); ++i) lines.emplace_back(std::string(all[i]));
  return EncodableMap{{EncodableValue("lines"), EncodableValue(std::move(lines))}};
}

bool AnswersReady(const std::string& method) {
  return method == kPrepareVpnMethod || method == kRequestVpnPermissionMethod;
}

}  // namespace

std::optional<StartVpnArguments> ParseStartVpnArguments(const EncodableValue& arguments) {
  const std::string* configPath = StringArgument(arguments, "configPath");
  // A quote would end the quoted path on the core's command line, and a trailing backslash would
  // escape the closing quote; checked on the text as the system will see it.
  if (configPath == nullptr || configPath->empty()) return std::nullopt;
  StartVpnArguments parsed;
  parsed.configPath = Utf8ToWide(*configPath);
  if (parsed.configPath.find(L'"') != std::wstring::npos || parsed.configPath.back() == L'\\') return std::nullopt;
  const std::string* backend = StringArgument(arguments, "windowsVpnBackend");
  parsed.singBox = backend != nullptr && *backend == "singbox";
  parsed.servers = ServerList(arguments);
  parsed.singboxLogPath = WideArgument(arguments, "singboxLogPath");
  if (const std::string* text = StringArgument(arguments, "configText")) parsed.configText = *text;
  if (const std::string* host = StringArgument(arguments, "socksHost")) {
    std::wstring wide = Utf8ToWide(*host);
    if (wide.find(L'"') == std::wstring::npos) parsed.socksHost = std::move(wide);
  }
  parsed.socksCredentials.user = WideArgument(arguments, "socksUser");
  parsed.socksCredentials.password = WideArgument(arguments, "socksPass");
  ParseConnectionMode(arguments, parsed);
  // The proxy setting is what proxy mode is for: it is left alone only when asked to.
  parsed.applySystemProxy = parsed.proxyMode;
  if (const EncodableValue* apply = arguments.find("applySystemProxy")) {
    if (const bool* flag = apply->getIf<bool>()) parsed.applySystemProxy = *flag;
  }
  parsed.systemMixedPort = MixedPort(arguments);
  if (const EncodableValue* guard = arguments.find("leakGuard")) {
    if (const bool* flag = guard->getIf<bool>()) parsed.leakGuard = *flag;
  }
  return parsed;
}

EncodableValue ToResultMap(const StartVpnOutcome& outcome) {
  EncodableMap map{{EncodableValue("connected"), EncodableValue(outcome.connected)}};
  if (outcome.connected) {
    if (outcome.proxy) {
      map.emplace(EncodableValue("proxyAddress"), EncodableValue(outcome.proxy->proxyAddress));
      map.emplace(EncodableValue("socksAddress"), EncodableValue(outcome.proxy->socksAddress));
      map.emplace(EncodableValue("desktopProxy"), EncodableValue(outcome.proxy->desktopProxy));
    }
    return map;
  }
  if (!outcome.errorCode.empty()) {
    map.emplace(EncodableValue("vpnErrorCode"), EncodableValue(outcome.errorCode));
    if (!outcome.errorDetail.empty()) map.emplace(EncodableValue("vpnErrorDetail"), EncodableValue(outcome.errorDetail));
  } else {
    map.emplace(EncodableValue("error"), EncodableValue(outcome.errorText));
  }
  return map;
}

StartVpnOutcome ConfigureTunnelFailure(const ControllerState& state) {
  return StartVpnOutcome::Code(state.lastFailureCode.empty() ? std::string(kVpnRouteUnknown) : state.lastFailureCode,
                               state.lastFailureDetail);
}

StartVpnOutcome StartVpn(ControllerState& state, SystemApi& api, const StartVpnArguments& arguments) {
  // Nothing is touched for a start that cannot be carried out, not even a running tunnel.
  if (arguments.invalid) return StartVpnOutcome::Code(kInvalidArgs);
  // The file the application has just written for this start is not the old one to remove.
  if (EqualsIgnoreCase(state.configPath, arguments.configPath)) state.configPath.clear();
  StopAll(state, api);
  if (state.cancelRequested) return StartVpnOutcome::Code(kStartCancelled);
  if (arguments.proxyMode) return StartProxyMode(state, api, arguments);
  const std::wstring binDir = BinDir(api);
  return arguments.singBox ? StartSingBox(state, api, arguments, binDir) : StartXray(state, api, arguments, binDir);
}

void HandleVpnCall(ControllerState& state, SystemApi& api, const MethodCall& call,
                   std::unique_ptr<MethodResult> result) {
  const std::string& method = call.methodName();
  if (AnswersReady(method)) {
    result->Success(EncodableValue("ready"));
  } else if (method == kStopVpnMethod) {
    // A core's end or a network change that nobody read belongs to the tunnel it happened to; the app
    // has moved on from it.
    state.coreExit.reset();
    state.networkChanged = false;
    if (state.startRunning || state.teardownRunning) {
      // Nested in a wait of a start or a teardown: a start is cancelled at its next check, and this
      // call is answered once the teardown has ended; a second teardown would find nothing.
      if (state.startRunning) state.cancelRequested = true;
      state.waitingStops.push_back(std::move(result));
      return;
    }
    StopAll(state, api);
    result->Success(EncodableValue(false));
  } else if (method == kGetVpnTrafficStatsMethod) {
    WatchCores(state, api);
    if (state.coreExit) {
      EncodableMap map = TrafficMap({});
      map.emplace(EncodableValue("connected"), EncodableValue(false));
      map.emplace(EncodableValue("vpnErrorCode"), EncodableValue(kCoreExited));
      map.emplace(EncodableValue("vpnErrorDetail"), EncodableValue(CoreExitDetail(*state.coreExit)));
      state.coreExit.reset();
      state.networkChanged = false;
      result->Success(EncodableValue(std::move(map)));
    } else if (!state.connected) {
      // Never another adapter's counters while our cores are not running.
      result->Success(TrafficMap({}));
    } else if (!state.proxyCoreName.empty()) {
      // No adapter whose counters would be ours.
      EncodableMap map = TrafficMap({});
      map.emplace(EncodableValue("countersAvailable"), EncodableValue(false));
      result->Success(EncodableValue(std::move(map)));
    } else {
      EncodableMap map = TrafficMap(ReadTrafficCounters(api, state.interfacesBeforeLaunch));
      if (std::exchange(state.networkChanged, false)) map.emplace(EncodableValue("networkChanged"), EncodableValue(true));
      result->Success(EncodableValue(std::move(map)));
    }
  } else if (method == kHasUsableNetworkMethod) {
    result->Success(EncodableValue(HasUsableNetwork(api)));
  } else if (method == kGetConnectionModesMethod) {
    result->Success(EncodableValue(EncodableList{EncodableValue("tun"), EncodableValue("proxy")}));
  } else if (method == kGetCoreLogMethod) {
    result->Success(CoreLogLines(state, api));
  } else if (method == kGetPhysicalInterfaceMethod) {
    const auto physical = FindPhysicalNetwork(api);
    result->Success(EncodableValue(EncodableMap{
        {EncodableValue("alias"), EncodableValue(physical ? WideToUtf8(physical->alias) : std::string())}}));
  } else if (method == kGetProxyCoreMethod) {
    const auto core = FindProxyCore(state, api);
    result->Success(EncodableValue(
        EncodableMap{{EncodableValue("core"), EncodableValue(core ? core->name : std::string())}}));
  } else if (method == kStartVpnMethod) {
    const auto arguments = ParseStartVpnArguments(call.arguments());
    if (!arguments) {
      AnswerConfigPathRequired(*result);
      return;
    }
    // A start nested in another one's waits would take over the cores the outer start is launching;
    // one nested in a teardown would be undone by it, one nested in a re-pin be re-pinned by it.
    if (state.startRunning || state.teardownRunning || state.repinRunning) {
      result->Success(ToResultMap(StartVpnOutcome::Text(kStartAlreadyRunningText)));
      return;
    }
    StartVpnArguments adopted = *arguments;
    if (!adopted.invalid) {
      if (const auto refusal = AdoptCoreDocument(state, api, adopted)) {
        result->Success(ToResultMap(*refusal));
        return;
      }
    }
    // The next counters answer speaks of this tunnel, not of one that ended before it.
    state.coreExit.reset();
    state.networkChanged = false;
    const StartScope scope(state);
    const StartVpnOutcome outcome = StartVpn(state, api, adopted);
    // A copy that no core took is removed here; the one a core runs is the teardown's.
    if (!adopted.invalid && !EqualsIgnoreCase(state.configPath, adopted.configPath)) api.DeleteFileW(adopted.configPath);
    result->Success(ToResultMap(outcome));
  } else {
    result->NotImplemented();
  }
}

void HandleVpnCallWithoutTunnel(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  const std::string& method = call.methodName();
  if (AnswersReady(method)) {
    result->Success(EncodableValue("ready"));
  } else if (method == kStopVpnMethod) {
    // Nothing can have been started, so the teardown has nothing to do.
    result->Success(EncodableValue(false));
  } else if (method == kGetVpnTrafficStatsMethod) {
    result->Success(TrafficMap({}));
  } else if (method == kHasUsableNetworkMethod) {
    // Nothing here watches the network; the app's own requests find out soon enough.
    result->Success(EncodableValue(true));
  } else if (method == kStartVpnMethod) {
    if (!ParseStartVpnArguments(call.arguments())) {
      AnswerConfigPathRequired(*result);
      return;
    }
    result->Success(ToResultMap(StartVpnOutcome::Code(kPlatformUnsupported)));
  } else {
    result->NotImplemented();
  }
}

ControllerState& ProcessControllerState() {
  static ControllerState state;
  return state;
}

}  // namespace vesk::controller
