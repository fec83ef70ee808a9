#include "host/controller/journal_file.h"

#include <algorithm>
#include <bit>

#include "host/controller/controller_state.h"
#include "host/controller/core_processes.h"
#include "host/controller/system_proxy.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr std::uint32_t kReplayCoreWaitMs = 2000;

std::string Address(const Ipv4Address& address) { return WideToUtf8(FormatIpv4(address)); }

// The leading one bits of a mask.
std::uint8_t PrefixLength(const Ipv4Address& mask) {
  const std::uint32_t bits = std::uint32_t{mask[0]} << 24 | std::uint32_t{mask[1]} << 16 | std::uint32_t{mask[2]} << 8 | mask[3];
  return static_cast<std::uint8_t>(std::countl_one(bits));
}

// True when the recorded core is gone or is no longer ours.
bool EndCore(SystemApi& api, const NetworkJournal::Core& core, std::vector<std::string>& log) {
  const std::string what = "journal: core " + core.name + " (pid " + std::to_string(core.processId) + ")";
  const Handle process = api.OpenProcess(core.processId);
  if (process == kNoHandle) {
    log.push_back(what + " has already ended");
    return true;
  }
  bool done = true;
  std::uint64_t created = 0;
  if (!api.GetProcessCreationTime(process, created) || created != core.creationTime) {
    // The id now belongs to another program.
    log.push_back(what + " is another process now; left alone");
  } else if (!IsRunning(api, process)) {
    log.push_back(what + " has already ended");
  } else {
    done = api.TerminateProcess(process, 0) && api.WaitForSingleObject(process, kReplayCoreWaitMs) == win::kWaitObject0;
    log.push_back(what + (done ? " ended" : " could not be ended; kept for the next start"));
  }
  api.CloseHandle(process);
  return done;
}

}  // namespace

std::wstring JournalPath(SystemApi& api) {
  const std::wstring folder = api.GetLocalAppDataFolder();
  if (folder.empty()) return {};
  return folder + L"\\" + kJournalFolderName + L"\\" + kJournalFileName;
}

bool WriteJournal(SystemApi& api, const NetworkJournal& journal) {
  const std::wstring path = JournalPath(api);
  if (path.empty()) return false;
  if (journal.empty()) {
    RemoveJournal(api);
    return true;
  }
  if (!api.CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')))) return false;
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

bool JournalBeforeChange(TunnelRecord& record, SystemApi& api) {
  if (WriteJournal(api, record.journal)) return true;
  record.journalWriteFailed = true;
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

void RemoveJournal(SystemApi& api) {
  const std::wstring path = JournalPath(api);
  if (!path.empty()) api.DeleteFileW(path);
}

std::vector<std::string> ReplayJournal(SystemApi& api) {
  std::vector<std::string> log;
  const std::wstring path = JournalPath(api);
  if (path.empty()) return log;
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
  for (const auto& core : journal->cores) {
    if (!EndCore(api, core, log)) left.cores.push_back(core);
  }
  for (const auto& route : journal->routes) RunHidden(api, RouteDeleteCommand(route));
  const std::vector<NetworkJournal::Route> present = RoutesStillPresent(api, journal->routes);
  for (const auto& route : journal->routes) {
    const bool kept = std::find(present.begin(), present.end(), route) != present.end();
    log.push_back("journal: route " + Address(route.destination) + " mask " + Address(route.mask) + " via " +
                  Address(route.gateway) + (kept ? " could not be deleted; kept for the next start" : " deleted"));
  }
  left.routes = present;
  if (journal->proxy) {
    TunnelRecord record;
    record.proxyApplied = true;
    record.proxySaved = true;
    record.savedProxyEnable = journal->proxy->proxyEnable;
    record.savedProxyServer = journal->proxy->proxyServer;
    record.savedProxyOverride = journal->proxy->proxyOverride;
    record.savedAutoDetect = journal->proxy->autoDetect;
    RestoreSystemProxy(record, api);
    log.push_back("journal: the user's proxy settings were restored");
  }
  for (const auto& alias : journal->dnsAliases) {
    log.push_back("journal: DNS servers had been set on " + WideToUtf8(alias) + "; they went with its adapter");
  }
  if (left.empty()) {
    RemoveJournal(api);
    log.push_back("journal: done");
  } else {
    const std::size_t steps = left.cores.size() + left.routes.size();
    log.push_back("journal: " + std::to_string(steps) + (steps == 1 ? " step" : " steps") + " could not be undone; " +
                  (WriteJournal(api, left) ? "the journal keeps only those" : "the journal could not be rewritten") +
                  " for the next start");
  }
  return log;
}

}  // namespace vesk::controller
