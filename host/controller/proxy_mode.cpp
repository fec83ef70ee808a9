#include "host/controller/proxy_mode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
#include "host/controller/message_pump.h"
#include "host/controller/system_proxy.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/tunnel_network.h"

namespace vesk::controller {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kVersionWords = {{
    {"xray", "xray"},
    {"sing-box", "sing-box"},
    {"v2ray", "v2ray"},
}};

constexpr std::array<const wchar_t*, 2> kProxyPrograms = {L"xray.exe", L"sing-box.exe"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string LoopbackAddress(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

StartVpnOutcome Failure(ControllerState& state, SystemApi& api, const char* code, std::string detail = {}) {
  StopAll(state, api);
  return StartVpnOutcome::Code(code, std::move(detail));
}

}  // namespace

std::string CoreNameFromVersion(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size() && IsSpace(output[start])) ++start;
  std::size_t end = start;
  while (end < output.size() && !IsSpace(output[end])) ++end;
  const std::string word = Lowercase(output.substr(start, end - start));
  for (const auto& [versionWord, name] : kVersionWords) {
    if (word == versionWord) return std::string(name);
  }
  return {};
}

std::optional<ProxyCore> FindProxyCore(ControllerState& state, SystemApi& api) {
  const std::wstring binDir = BinDir(api);
  for (const wchar_t* program : kProxyPrograms) {
    if (!BinFileExists(api, program)) continue;
    const auto run = RunForOutput(state, api, binDir + L"\\" + program, L"version", binDir, kVersionWaitMs,
                                  kVersionOutputBytes);
    if (!run || !run->ended || run->exitCode != 0) continue;
    std::string name = CoreNameFromVersion(run->output);
    if (!name.empty()) return ProxyCore{program, std::move(name)};
  }
  return std::nullopt;
}

PortWaitResult WaitForProxyPort(ControllerState& state, SystemApi& api, Handle core, std::uint16_t port) {
  const std::uint64_t end = api.GetTickCount64() + kProxyPortWaitMs;
  for (;;) {
    if (state.cancelRequested) return {PortWaitOutcome::kCancelled, 0};
    if (!IsRunning(api, core)) return {PortWaitOutcome::kCoreExited, ExitCodeOf(api, core)};
    if (api.LoopbackPortAccepts(port, kProxyPortConnectMs)) return {PortWaitOutcome::kOpen, 0};
    const std::uint64_t now = api.GetTickCount64();
    if (now >= end || now >= api.waitDeadlineTick) return {PortWaitOutcome::kTimedOut, 0};
    PumpFor(api, kProxyPortPollMs);
  }
}

StartVpnOutcome StartProxyMode(ControllerState& state, SystemApi& api, const StartVpnArguments& arguments) {
  // 1. Which core is there now: the document is written for one kind.
  const auto core = FindProxyCore(state, api);
  if (state.cancelRequested) return Failure(state, api, kStartCancelled);
  if (!core) return StartVpnOutcome::Code(kProxyCoreMissing);
  if (core->name != arguments.proxyCore) return StartVpnOutcome::Code(kProxyCoreChanged, core->name);
  // 2. The core alone, written into the journal before it runs.
  const std::wstring binDir = BinDir(api);
  const bool xray = core->program == kProxyPrograms[0];
  const bool launched = xray ? LaunchXray(state, api, binDir, arguments.configPath)
                             : LaunchSingBox(state, api, binDir, arguments.configPath, arguments.singboxLogPath);
  if (!launched) {
    if (state.journalWriteFailed) return Failure(state, api, kJournalWriteFailed);
    // It ran for its version a moment ago; now it cannot be started.
    return Failure(state, api, kProxyCoreMissing);
  }
  state.proxyCoreName = core->name;
  const Handle process = xray ? state.xrayProcess : state.singboxProcess;
  // 3.
  const PortWaitResult wait = WaitForProxyPort(state, api, process, arguments.httpProxyPort);
  switch (wait.outcome) {
    case PortWaitOutcome::kOpen:
      break;
    case PortWaitOutcome::kCancelled:
      return Failure(state, api, kStartCancelled);
    case PortWaitOutcome::kCoreExited:
      return Failure(state, api, kProxyCoreExited, core->name + " exit=" + std::to_string(wait.exitCode));
    case PortWaitOutcome::kTimedOut:
      return Failure(state, api, kProxyPortTimeout, core->name + " port=" + std::to_string(arguments.httpProxyPort));
  }
  // 4. The saved values are written into the journal before the first registry write.
  if (arguments.applySystemProxy) SetSystemProxy(state, api, arguments.httpProxyPort);
  if (state.journalWriteFailed) return Failure(state, api, kJournalWriteFailed);
  state.connected = true;
  return StartVpnOutcome::ConnectedProxy({LoopbackAddress(arguments.httpProxyPort),
                                          LoopbackAddress(arguments.socksProxyPort),
                                          state.proxyApplied ? kDesktopProxyWindows : kDesktopProxyNone});
}

}  // namespace vesk::controller
