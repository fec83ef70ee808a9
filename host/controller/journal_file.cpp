#include "host/controller/journal_file.h"

#include "host/controller/controller_state.h"
#include "host/controller/core_processes.h"
#include "host/controller/system_proxy.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr std::uint32_t kReplayCoreWaitMs = 2000;

std::string Address(const Ipv4Address& address) { return WideToUtf8(FormatIpv4(address)); }

void EndCore(SystemApi& api, const NetworkJournal::Core& core, std::vector<std::string>& log) {
  const std::string what = "journal: core " + core.name + " (pid " + std::to_string(core.processId) + ")";
  const Handle process = api.OpenProcess(core.processId);
  if (process == kNoHandle) {
    log.push_back(what + " has already ended");
    return;
  }
  std::uint64_t created = 0;
  if (!api.GetProcessCreationTime(process, created) || created != core.creationTime) {
    // The id now belongs to another program.
    log.push_back(what + " is another process now; left alone");
  } else if (!IsRunning(api, process)) {
    log.push_back(what + " has already ended");
  } else {
    const bool ended = api.TerminateProcess(process, 0) && api.WaitForSingleObject(process, kReplayCoreWaitMs) ==
                                                               win::kWaitObject0;
    log.push_back(what + (ended ? " ended" : " could not be ended"));
  }
  api.CloseHandle(process);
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
  if (!whole) {
    api.DeleteFileW(partial);
    return false;
  }
  return api.MoveFileExW(partial, path);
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
  for (const auto& core : journal->cores) EndCore(api, core, log);
  for (const auto& route : journal->routes) {
    RunHidden(api, L"route delete " + FormatIpv4(route.destination) + L" mask " + FormatIpv4(route.mask) + L" " +
                       FormatIpv4(route.gateway));
    log.push_back("journal: route " + Address(route.destination) + " mask " + Address(route.mask) + " via " +
                  Address(route.gateway) + " deleted");
  }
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
  RemoveJournal(api);
  log.push_back("journal: done");
  return log;
}

}  // namespace vesk::controller
