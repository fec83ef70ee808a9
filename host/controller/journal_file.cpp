#include "host/controller/journal_file.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "host/controller/controller_state.h"
#include "host/controller/core_processes.h"
#include "host/controller/ipv6_guard.h"
#include "host/controller/system_proxy.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr std::uint32_t kReplayCoreWaitMs = 2000;
constexpr std::uint32_t kProxyTextBufferBytes = 8192;

std::string Address(const Ipv4Address& address) { return WideToUtf8(FormatIpv4(address)); }

std::string RouteText(const NetworkJournal::Route& route) {
  return "route " + Address(route.destination) + " mask " + Address(route.mask) + " via " + Address(route.gateway);
}

// The leading one bits of a mask.
std::uint8_t PrefixLength(const Ipv4Address& mask) {
  const std::uint32_t bits = std::uint32_t{mask[0]} << 24 | std::uint32_t{mask[1]} << 16 | std::uint32_t{mask[2]} << 8 | mask[3];
  return static_cast<std::uint8_t>(std::countl_one(bits));
}

enum class CoreOutcome { kGone, kNotOurs, kKept };

// "X:\..." or "\\server\...": a folder an image path can be compared with ("\bin" is what an unknown
// program folder gives).
bool IsAbsoluteFolder(const std::wstring& folder) {
  return (folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\') || folder.rfind(L"\\\\", 0) == 0;
}

// Ends the recorded core only when the id still names that very process and it runs our core's image:
// a journal is not to make the controller end any other program.
CoreOutcome EndCore(SystemApi& api, const NetworkJournal::Core& core, const std::wstring& binDir,
                    std::vector<std::string>& log) {
  const std::string what = "journal: core " + core.name + " (pid " + std::to_string(core.processId) + ")";
  const Handle process = api.OpenProcess(core.processId);
  if (process == kNoHandle) {
    log.push_back(what + " has already ended");
    return CoreOutcome::kGone;
  }
  CoreOutcome outcome = CoreOutcome::kGone;
  std::uint64_t created = 0;
  const std::wstring image = api.QueryFullProcessImageNameW(process);
  if (!api.GetProcessCreationTime(process, created) || created != core.creationTime) {
    // The id now belongs to another program.
    log.push_back(what + " is another process now; left alone");
    outcome = CoreOutcome::kNotOurs;
  } else if (!IsAbsoluteFolder(binDir) || image.empty()) {
    log.push_back(what + ": its program could not be checked; left alone and kept for the next start");
    outcome = CoreOutcome::kKept;
  } else if (!EqualsIgnoreCase(image, binDir + L"\\" + Utf8ToWide(core.name) + L".exe")) {
    log.push_back(what + " runs a program other than our " + core.name + ".exe; left alone");
    outcome = CoreOutcome::kNotOurs;
  } else if (!IsRunning(api, process)) {
    log.push_back(what + " has already ended");
  } else {
    const bool ended =
        api.TerminateProcess(process, 0) && api.WaitForSingleObject(process, kReplayCoreWaitMs) == win::kWaitObject0;
    log.push_back(what + (ended ? " ended" : " could not be ended; kept for the next start"));
    if (!ended) outcome = CoreOutcome::kKept;
  }
  api.CloseHandle(process);
  return outcome;
}

std::optional<std::uint32_t> RegistryDword(SystemApi& api, Handle key, const std::wstring& name) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (api.RegQueryValueExW(key, name, 4, type, data) != win::kErrorSuccess || type != win::kRegDword ||
      data.size() != 4) {
    return std::nullopt;
  }
  return std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
         std::uint32_t{data[3]} << 24;
}

// A value that is not there reads as empty, as the restore leaves an empty one.
std::optional<std::wstring> RegistryText(SystemApi& api, Handle key, const std::wstring& name) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const std::uint32_t rc = api.RegQueryValueExW(key, name, kProxyTextBufferBytes, type, data);
  if (rc == win::kErrorFileNotFound) return std::wstring();
  if (rc != win::kErrorSuccess || (type != win::kRegSz && type != win::kRegExpandSz) || data.size() % 2 != 0) {
    return std::nullopt;
  }
  std::wstring text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// The restore's writes are not answered one by one: what counts is that the values read back as saved.
bool ProxyValuesAre(SystemApi& api, const NetworkJournal::SavedProxy& saved) {
  Handle key = kNoHandle;
  if (api.RegOpenKeyExW(kInternetSettingsKey, key) != win::kErrorSuccess) return false;
  const bool same = RegistryDword(api, key, L"ProxyEnable") == saved.proxyEnable &&
                    RegistryText(api, key, L"ProxyServer") == saved.proxyServer &&
                    RegistryText(api, key, L"ProxyOverride") == saved.proxyOverride &&
                    RegistryDword(api, key, L"AutoDetect") == saved.autoDetect;
  api.RegCloseKey(key);
  return same;
}

}  // namespace

std::wstring JournalPath(const std::wstring& folder) {
  if (folder.empty()) return {};
  return folder + L"\\" + kJournalFileName;
}

bool WriteJournal(SystemApi& api, const std::wstring& folder, const NetworkJournal& journal) {
  const std::wstring path = JournalPath(folder);
  if (path.empty()) return false;
  if (journal.empty()) return RemoveJournal(api, folder);
  const std::wstring partial = path + L".tmp";
  const Handle file = api.CreateFileW(partial, win::kGenericWrite, 0, win::kCreateAlways, false);
  if (file == kNoHandle) return false;
  const std::string text = FormatJournal(journal);
  std::uint32_t written = 0;
  const bool whole = api.WriteFile(file, text.data(), static_cast<std::uint32_t>(text.size()), written) &&
                     written == text.size() && api.FlushFileBuffers(file);
  api.CloseHandle(file);
  if (whole && api.MoveFileExW(partial, path)) return true;
  api.DeleteFileW(partial);
  return false;
}

bool JournalBeforeChange(ControllerState& state, SystemApi& api) {
  if (WriteJournal(api, state.protectedFolder, state.journal)) return true;
  state.journalWriteFailed = true;
  return false;
}

std::wstring RouteDeleteCommand(const NetworkJournal::Route& route) {
  return L"route delete " + FormatIpv4(route.destination) + L" mask " + FormatIpv4(route.mask) + L" " +
         FormatIpv4(route.gateway);
}

std::vector<NetworkJournal::Route> RoutesStillPresent(SystemApi& api,
                                                      const std::vector<NetworkJournal::Route>& routes) {
  if (routes.empty()) return {};
  std::vector<ForwardRow> table;
  if (api.GetIpForwardTable2(table) != win::kErrorSuccess) return routes;
  std::vector<NetworkJournal::Route> present;
  for (const NetworkJournal::Route& route : routes) {
    const bool found = std::any_of(table.begin(), table.end(), [&](const ForwardRow& row) {
      return row.destinationIsIpv4 && row.destination == route.destination &&
             row.prefixLength == PrefixLength(route.mask) && row.nextHopIsIpv4 && row.nextHop == route.gateway;
    });
    if (found) present.push_back(route);
  }
  return present;
}

bool RemoveJournal(SystemApi& api, const std::wstring& folder) {
  const std::wstring path = JournalPath(folder);
  if (path.empty()) return false;
  std::string ignored;
  return api.DeleteFileW(path) || api.ReadWholeFile(path, 0, ignored) == win::kErrorFileNotFound;
}

std::vector<std::string> ReplayJournal(SystemApi& api, const std::wstring& folder, const std::wstring& binDir) {
  std::vector<std::string> log;
  // Without the rights a replay would fail step by step while it looked done; the protected folder
  // cannot even be read then.
  if (!api.IsProcessElevated()) {
    log.push_back("journal: not replayed without administrator rights; a journal an earlier run left stays as it is "
                  "for a start that has them");
    return log;
  }
  const std::wstring path = JournalPath(folder);
  if (path.empty()) {
    log.push_back("journal: not replayed: the controller's protected folder is unknown");
    return log;
  }
  std::string text;
  const std::uint32_t rc = api.ReadWholeFile(path, kJournalMaxBytes, text);
  if (rc == win::kErrorFileNotFound) return log;
  const auto journal = rc == win::kErrorSuccess ? ParseJournal(text) : std::nullopt;
  if (!journal) {
    const std::wstring aside = path + L".unreadable-" + std::to_wstring(api.GetSystemTimeAsFileTime());
    const bool moved = api.MoveFileExW(path, aside);
    log.push_back("journal: left by an earlier run but unreadable; nothing of it was undone; " +
                  (moved ? "kept aside as " + WideToUtf8(aside) : std::string("could not be moved aside")));
    return log;
  }
  log.push_back("journal: undoing what an earlier run left behind");
  NetworkJournal left;
  // 1. The cores first: a core that still runs could put back what the steps below undo.
  for (const auto& core : journal->cores) {
    if (EndCore(api, core, binDir, log) == CoreOutcome::kKept) left.cores.push_back(core);
  }
  // 2. Routes: only the controller's own, and only those still in the table, each looked for again.
  std::vector<NetworkJournal::Route> ours;
  std::vector<std::string> foreign;
  for (const auto& route : journal->routes) {
    if (IsControllerRoute(route)) {
      ours.push_back(route);
    } else {
      foreign.push_back(Address(route.destination) + " mask " + Address(route.mask) + " via " + Address(route.gateway));
    }
  }
  if (!foreign.empty()) {
    std::string line = "journal: left alone, not a route the controller adds:";
    for (const std::string& route : foreign) line += " " + route + ";";
    line.pop_back();
    log.push_back(line);
  }
  const std::vector<NetworkJournal::Route> present = RoutesStillPresent(api, ours);
  for (const auto& route : present) RunHidden(api, RouteDeleteCommand(route));
  left.routes = RoutesStillPresent(api, present);
  for (const auto& route : ours) {
    const auto has = [&](const std::vector<NetworkJournal::Route>& list) {
      return std::find(list.begin(), list.end(), route) != list.end();
    };
    log.push_back("journal: " + RouteText(route) +
                  (has(left.routes) ? " could not be deleted; kept for the next start"
                                    : has(present) ? " deleted" : " was already gone"));
  }
  // 2b. The IPv6 guard: its adapter usually went with its core; on another VPN's adapter it is left alone.
  const auto ipv6Present = Ipv6GuardRoutesStillPresent(api, journal->ipv6Routes);
  std::vector<NetworkJournal::Ipv6GuardRoute> ipv6NotOurs;
  for (const auto& route : ipv6Present) {
    if (!DeleteIpv6GuardRoute(api, route)) ipv6NotOurs.push_back(route);
  }
  const auto ipv6Left = Ipv6GuardRoutesStillPresent(api, ipv6Present);
  for (const auto& route : journal->ipv6Routes) {
    const auto has = [&](const std::vector<NetworkJournal::Ipv6GuardRoute>& list) {
      return std::find(list.begin(), list.end(), route) != list.end();
    };
    std::string outcome = " was already gone";
    if (has(ipv6NotOurs)) {
      outcome = " is on an adapter that is not a tunnel's; left alone";
    } else if (has(ipv6Left)) {
      outcome = " could not be deleted; kept for the next start";
      left.ipv6Routes.push_back(route);
    } else if (has(ipv6Present)) {
      outcome = " deleted";
    }
    log.push_back("journal: IPv6 route " + Ipv6GuardRouteText(route) + outcome);
  }
  // 3. The user's proxy values, read back.
  if (journal->proxy) {
    TunnelRecord record;
    record.proxyApplied = true;
    record.proxySaved = true;
    record.savedProxyEnable = journal->proxy->proxyEnable;
    record.savedProxyServer = journal->proxy->proxyServer;
    record.savedProxyOverride = journal->proxy->proxyOverride;
    record.savedAutoDetect = journal->proxy->autoDetect;
    RestoreSystemProxy(record, api);
    if (ProxyValuesAre(api, *journal->proxy)) {
      log.push_back("journal: the user's proxy settings were restored");
    } else {
      log.push_back("journal: the user's proxy settings could not be restored; kept for the next start");
      left.proxy = journal->proxy;
    }
  }
  for (const auto& alias : journal->dnsAliases) {
    log.push_back("journal: DNS servers had been set on " + WideToUtf8(alias) + "; they went with its adapter");
  }
  if (left.empty()) {
    log.push_back(RemoveJournal(api, folder) ? "journal: done" : "journal: done, but the journal could not be removed");
  } else {
    const std::size_t steps = left.cores.size() + left.routes.size() + left.ipv6Routes.size() + (left.proxy ? 1 : 0);
    log.push_back("journal: " + std::to_string(steps) + (steps == 1 ? " step" : " steps") + " could not be undone; " +
                  (WriteJournal(api, folder, left) ? "the journal keeps only those" : "the journal could not be rewritten") +
                  " for the next start");
  }
  return log;
}

}  // namespace vesk::controller
