#include "tests/support/windows_sim/simulated_windows.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

#include "host/controller/wide_text.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

constexpr wchar_t kCommandPrefix[] = L"cmd.exe /c ";
constexpr wchar_t kInternetSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::vector<std::wstring> Tokens(const std::wstring& text) {
  std::wistringstream stream(text);
  std::vector<std::wstring> tokens;
  std::wstring token;
  while (stream >> token) tokens.push_back(token);
  return tokens;
}

std::wstring Unquoted(std::wstring text) {
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') return text.substr(1, text.size() - 2);
  return text;
}

std::uint8_t PrefixOfMask(const ctl::Ipv4Address& mask) {
  std::uint8_t bits = 0;
  for (std::uint8_t byte : mask) {
    for (int bit = 7; bit >= 0; --bit) bits += (byte >> bit) & 1;
  }
  return bits;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) { return text.rfind(prefix, 0) == 0; }

// The program a command line starts, as CreateProcessW reads it without an application name.
std::wstring ProgramOf(const std::wstring& commandLine) {
  if (!commandLine.empty() && commandLine.front() == L'"') {
    const std::size_t close = commandLine.find(L'"', 1);
    return commandLine.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  }
  return commandLine.substr(0, commandLine.find(L' '));
}

bool IsInside(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() && path[folder.size()] == L'\\' &&
         ctl::EqualsIgnoreCase(std::wstring_view(path).substr(0, folder.size()), folder);
}

}  // namespace

// FILETIME of the simulated machine's clock at 0 ms.
constexpr std::uint64_t kBootFileTime = 133'000'000'000'000'000ull;

SimulatedWindows::SimulatedWindows() {
  environment = {L"=C:=C:\\Program Files\\VeskVPN", L"PATH=C:\\Windows\\system32", L"TEMP=C:\\Users\\u\\Temp"};
  folders = {L"C:\\Users\\u\\Temp", L"C:\\Program Files\\VeskVPN", L"C:\\Program Files\\VeskVPN\\bin",
             L"C:\\Users\\u\\AppData\\Local", L"C:\\ProgramData"};
}

void SimulatedWindows::Script(const std::wstring& needle, ProcessScript script) {
  scripts_.emplace_back(needle, std::move(script));
}

void SimulatedWindows::PostMessageAt(std::uint64_t dueMs, std::function<void()> handler) {
  messages_.push_back({dueMs, std::move(handler)});
  std::stable_sort(messages_.begin(), messages_.end(), [](const Message& a, const Message& b) { return a.due < b.due; });
}

std::vector<std::wstring> SimulatedWindows::CommandLines() const {
  std::vector<std::wstring> lines;
  for (const SimLaunch& launch : launches) lines.push_back(launch.commandLine);
  return lines;
}

std::vector<std::wstring> SimulatedWindows::HiddenCommands() const {
  std::vector<std::wstring> lines;
  for (const SimLaunch& launch : launches) {
    if (StartsWith(launch.commandLine, kCommandPrefix)) lines.push_back(launch.commandLine.substr(11));
  }
  return lines;
}

std::vector<std::wstring> SimulatedWindows::CoreCommandLines() const {
  std::vector<std::wstring> lines;
  for (const SimLaunch& launch : launches) {
    if (launch.process != ctl::kNoHandle && !StartsWith(launch.commandLine, kCommandPrefix)) {
      lines.push_back(launch.commandLine);
    }
  }
  return lines;
}

std::uint32_t SimulatedWindows::RunProgram(const std::wstring& image) {
  const std::uint64_t id = nextProcessId_++;
  Process process;
  process.image = image;
  process.createdAt = nowMs;
  processes_.emplace(id, std::move(process));
  return static_cast<std::uint32_t>(id);
}

bool SimulatedWindows::Denied(const std::wstring& path) const {
  if (elevated) return false;
  return std::any_of(protectedFolders.begin(), protectedFolders.end(),
                     [&](const std::wstring& folder) { return IsInside(path, folder); });
}

std::size_t SimulatedWindows::OpenHandleCount() const { return handles_.size(); }

bool SimulatedWindows::IsHandleOpen(ctl::Handle handle) const { return handles_.count(handle) != 0; }

bool SimulatedWindows::HasEnded(ctl::Handle process) const { return EndTimeOf(process) <= nowMs; }

std::uint64_t SimulatedWindows::EndTimeOf(ctl::Handle process) const {
  // Also after the handle was closed.
  const auto it = processIds_.find(process);
  return it == processIds_.end() ? kNever : processes_.at(it->second).endTime;
}

ctl::InterfaceRow& SimulatedWindows::AddInterface(std::uint32_t index, const std::wstring& alias,
                                                  const std::wstring& description, std::uint32_t operStatus) {
  ctl::InterfaceRow row;
  row.interfaceLuid = 0x1000000ull + index;
  row.interfaceIndex = index;
  row.alias = alias;
  row.description = description;
  row.type = win::kIfTypeEthernet;
  row.operStatus = operStatus;
  interfaces.push_back(row);
  return interfaces.back();
}

void SimulatedWindows::AddDefaultRoute(std::uint32_t index, const std::wstring& nextHop, std::uint32_t metric) {
  ctl::ForwardRow row;
  row.interfaceIndex = index;
  for (const ctl::InterfaceRow& i : interfaces) {
    if (i.interfaceIndex == index) row.interfaceLuid = i.interfaceLuid;
  }
  row.nextHop = *ctl::ParseIpv4(nextHop);
  row.metric = metric;
  routes.push_back(row);
}

std::optional<std::wstring> SimulatedWindows::RegistryText(const std::wstring& name) const {
  const auto it = internetSettings.find(name);
  if (it == internetSettings.end()) return std::nullopt;
  std::wstring text;
  const auto& data = it->second.data;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::optional<std::uint32_t> SimulatedWindows::RegistryDword(const std::wstring& name) const {
  const auto it = internetSettings.find(name);
  if (it == internetSettings.end() || it->second.data.size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, it->second.data.data(), 4);
  return value;
}

void SimulatedWindows::SetRegistryText(const std::wstring& name, const std::wstring& text, std::uint32_t type) {
  SimRegistryValue value{type, {}};
  for (wchar_t c : text) {
    value.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
  }
  value.data.push_back(0);
  value.data.push_back(0);
  internetSettings[name] = value;
}

void SimulatedWindows::SetRegistryDword(const std::wstring& name, std::uint32_t value) {
  SimRegistryValue entry{win::kRegDword, std::vector<std::uint8_t>(4)};
  std::memcpy(entry.data.data(), &value, 4);
  internetSettings[name] = entry;
}

void SimulatedWindows::ShowAdapter(Process& process) {
  if (process.adapterShown) return;
  process.adapterShown = true;
  interfaces.push_back(process.script.adapter);
}

void SimulatedWindows::WriteOutput(Process& process) {
  if (process.suspended || process.terminated || !process.outputPipe || process.pendingOutput.empty()) return;
  Pipe& pipe = pipes_.at(*process.outputPipe);
  const std::size_t room = pipe.capacity > pipe.data.size() ? pipe.capacity - pipe.data.size() : 0;
  const std::size_t taken = std::min(room, process.pendingOutput.size());
  pipe.data.append(process.pendingOutput, 0, taken);
  process.pendingOutput.erase(0, taken);
}

bool SimulatedWindows::PipeHasWriter(std::uint64_t pipe) const {
  for (const auto& [handle, open] : handles_) {
    if (open.kind == Kind::kPipeWrite && open.processId == pipe) return true;
  }
  for (const auto& [id, process] : processes_) {
    if (!process.settled && process.outputPipe == pipe) return true;
  }
  return false;
}

void SimulatedWindows::Settle() {
  for (auto& [id, process] : processes_) {
    if (process.settled) continue;
    if (!process.terminated) {
      WriteOutput(process);
      // A process blocked on a full pipe has not ended; it ends once it has written everything.
      if (process.endTime <= nowMs && !process.pendingOutput.empty()) {
        process.endTime = kNever;
        process.blockedOnOutput = true;
      } else if (process.blockedOnOutput && process.pendingOutput.empty()) {
        process.endTime = nowMs;
        process.blockedOnOutput = false;
      }
    }
    const auto& appearAfter = process.script.adapterAfterMs;
    if (appearAfter && process.createdAt + *appearAfter <= nowMs && process.createdAt + *appearAfter < process.endTime) {
      ShowAdapter(process);
    }
    if (process.endTime > nowMs) continue;
    process.settled = true;
    process.inheritedFiles.clear();
    if (process.adapterShown) {
      const ctl::InterfaceRow& adapter = process.script.adapter;
      std::erase_if(interfaces, [&](const ctl::InterfaceRow& row) { return row.interfaceLuid == adapter.interfaceLuid; });
      std::erase_if(routes, [&](const ctl::ForwardRow& row) {
        return row.interfaceLuid == adapter.interfaceLuid || row.interfaceIndex == adapter.interfaceIndex;
      });
    }
  }
}

bool SimulatedWindows::SharingViolation(const std::wstring& path, std::uint32_t access, std::uint32_t share) const {
  const auto conflicts = [&](const OpenHandle& open) {
    if (open.kind != Kind::kFile || !ctl::EqualsIgnoreCase(open.file, path)) return false;
    const auto refuses = [](std::uint32_t wanted, std::uint32_t allowed) {
      return ((wanted & win::kGenericWrite) != 0 && (allowed & win::kFileShareWrite) == 0) ||
             ((wanted & win::kGenericRead) != 0 && (allowed & win::kFileShareRead) == 0);
    };
    return refuses(access, open.share) || refuses(open.access, share);
  };
  for (const auto& [handle, open] : handles_) {
    if (conflicts(open)) return true;
  }
  for (const auto& [id, process] : processes_) {
    for (const OpenHandle& open : process.inheritedFiles) {
      if (conflicts(open)) return true;
    }
  }
  return false;
}

bool SimulatedWindows::Fails(const char* call) {
  Settle();
  calls.emplace_back(call);
  return failingCalls.count(call) != 0;
}

ctl::Handle SimulatedWindows::NewHandle(OpenHandle handle) {
  const ctl::Handle id = nextHandle_;
  nextHandle_ += 4;
  handles_.emplace(id, std::move(handle));
  return id;
}

const ProcessScript* SimulatedWindows::FindScript(const std::wstring& commandLine) const {
  for (const auto& [needle, script] : scripts_) {
    if (commandLine.find(needle) != std::wstring::npos) return &script;
  }
  return nullptr;
}

const ctl::InterfaceRow* SimulatedWindows::InterfaceWithAlias(const std::wstring& alias) const {
  for (const ctl::InterfaceRow& row : interfaces) {
    if (ctl::EqualsIgnoreCase(row.alias, alias)) return &row;
  }
  return nullptr;
}

// What route.exe and netsh.exe would do to the forward table.
void SimulatedWindows::ApplyCommandEffects(const std::wstring& command) {
  const std::vector<std::wstring> t = Tokens(command);
  if (t.size() >= 6 && t[0] == L"route" && t[1] == L"add" && t[3] == L"mask" && routeCommandWorks) {
    const auto dest = ctl::ParseIpv4(t[2]);
    const auto mask = ctl::ParseIpv4(t[4]);
    const auto hop = ctl::ParseIpv4(t[5]);
    if (!dest || !mask || !hop) return;
    ctl::ForwardRow row;
    row.destination = *dest;
    row.prefixLength = PrefixOfMask(*mask);
    row.nextHop = *hop;
    for (std::size_t i = 6; i + 1 < t.size(); ++i) {
      if (t[i] == L"metric") row.metric = static_cast<std::uint32_t>(std::stoul(t[i + 1]));
      if (t[i] == L"IF") row.interfaceIndex = static_cast<std::uint32_t>(std::stoul(t[i + 1]));
    }
    for (const ctl::InterfaceRow& i : interfaces) {
      if (i.interfaceIndex == row.interfaceIndex) row.interfaceLuid = i.interfaceLuid;
    }
    routes.push_back(row);
  } else if ((t.size() == 3 || (t.size() == 6 && t[3] == L"mask")) && t[0] == L"route" && t[1] == L"delete" &&
             routeDeleteWorks) {
    // "route delete D", or "route delete D mask M G" for that route only.
    const auto dest = ctl::ParseIpv4(t[2]);
    if (!dest) return;
    const auto mask = t.size() == 6 ? ctl::ParseIpv4(t[4]) : std::nullopt;
    const auto hop = t.size() == 6 ? ctl::ParseIpv4(t[5]) : std::nullopt;
    if (t.size() == 6 && (!mask || !hop)) return;
    std::erase_if(routes, [&](const ctl::ForwardRow& r) {
      return r.destination == *dest && (t.size() == 3 || (r.prefixLength == PrefixOfMask(*mask) && r.nextHop == *hop));
    });
  } else if (t.size() >= 7 && t[0] == L"netsh" && t[2] == L"ipv4" && t[4] == L"route" && netshRouteWorks) {
    const ctl::InterfaceRow* target = InterfaceWithAlias(Unquoted(t[6]));
    const std::wstring prefix = t[5];
    const std::size_t slash = prefix.find(L'/');
    if (target == nullptr || slash == std::wstring::npos) return;
    const auto dest = ctl::ParseIpv4(prefix.substr(0, slash));
    if (!dest) return;
    const auto length = static_cast<std::uint8_t>(std::stoul(prefix.substr(slash + 1)));
    if (t[3] == L"add" && t.size() >= 8) {
      ctl::ForwardRow row;
      row.interfaceLuid = target->interfaceLuid;
      row.interfaceIndex = target->interfaceIndex;
      row.destination = *dest;
      row.prefixLength = length;
      row.nextHop = ctl::ParseIpv4(t[7]).value_or(ctl::Ipv4Address{});
      routes.push_back(row);
    } else if (t[3] == L"delete") {
      // With a next hop, only the route through it goes.
      const auto hop = t.size() >= 8 ? ctl::ParseIpv4(t[7]) : std::nullopt;
      std::erase_if(routes, [&](const ctl::ForwardRow& r) {
        return r.interfaceIndex == target->interfaceIndex && r.destination == *dest && r.prefixLength == length &&
               (!hop || r.nextHop == *hop);
      });
    }
  }
}

SimulatedWindows::Process* SimulatedWindows::ProcessOf(ctl::Handle handle) {
  const auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.kind != Kind::kProcess) return nullptr;
  return &processes_.at(it->second.processId);
}

const SimulatedWindows::Process* SimulatedWindows::ProcessOf(ctl::Handle handle) const {
  const auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.kind != Kind::kProcess) return nullptr;
  return &processes_.at(it->second.processId);
}

std::uint32_t SimulatedWindows::ConvertInterfaceAliasToLuid(const std::wstring& alias, std::uint64_t& luid) {
  if (Fails("ConvertInterfaceAliasToLuid")) return win::kErrorInvalidParameter;
  const ctl::InterfaceRow* row = InterfaceWithAlias(alias);
  if (row == nullptr) return win::kErrorInvalidParameter;
  luid = row->interfaceLuid;
  return 0;
}

std::uint32_t SimulatedWindows::ConvertInterfaceLuidToIndex(std::uint64_t luid, std::uint32_t& index) {
  if (Fails("ConvertInterfaceLuidToIndex")) return win::kErrorFileNotFound;
  for (const ctl::InterfaceRow& row : interfaces) {
    if (row.interfaceLuid == luid) {
      index = row.interfaceIndex;
      return 0;
    }
  }
  return win::kErrorFileNotFound;
}

std::uint32_t SimulatedWindows::GetIfTable2(std::vector<ctl::InterfaceRow>& rows) {
  if (Fails("GetIfTable2")) return win::kErrorNotFound;
  rows = interfaces;
  return 0;
}

std::uint32_t SimulatedWindows::GetIfEntry2(ctl::InterfaceRow& row) {
  if (Fails("GetIfEntry2")) return win::kErrorFileNotFound;
  for (const ctl::InterfaceRow& candidate : interfaces) {
    const bool match = row.interfaceLuid != 0 ? candidate.interfaceLuid == row.interfaceLuid
                                              : candidate.interfaceIndex == row.interfaceIndex;
    if (match) {
      row = candidate;
      return 0;
    }
  }
  return win::kErrorFileNotFound;
}

std::uint32_t SimulatedWindows::GetBestInterface(const ctl::Ipv4Address&, std::uint32_t& index) {
  if (Fails("GetBestInterface") || !bestInterface) return win::kErrorNotFound;
  index = *bestInterface;
  return 0;
}

std::uint32_t SimulatedWindows::GetAdaptersAddresses(std::uint32_t flags, std::uint32_t& bufferSize,
                                                     std::vector<ctl::AdapterRecord>& out) {
  if (Fails("GetAdaptersAddresses")) return win::kErrorNotFound;
  calls.push_back("GetAdaptersAddresses flags=" + std::to_string(flags) + " size=" + std::to_string(bufferSize));
  if (bufferSize < adaptersBufferNeeded) {
    bufferSize = adaptersBufferNeeded;
    return win::kErrorBufferOverflow;
  }
  out = adapters;
  if ((flags & win::kGaaFlagIncludeGateways) == 0) {
    for (ctl::AdapterRecord& adapter : out) adapter.gateways.clear();
  }
  return 0;
}

std::uint32_t SimulatedWindows::GetIpForwardTable2(std::vector<ctl::ForwardRow>& rows) {
  if (Fails("GetIpForwardTable2")) return win::kErrorNotFound;
  rows.clear();
  std::copy_if(routes.begin(), routes.end(), std::back_inserter(rows), [](const ctl::ForwardRow& row) { return row.destinationIsIpv4; });
  return 0;
}

std::uint32_t SimulatedWindows::GetIpv6ForwardTable2(std::vector<ctl::ForwardRow>& rows) {
  if (Fails("GetIpv6ForwardTable2")) return win::kErrorNotFound;
  rows.clear();
  std::copy_if(routes.begin(), routes.end(), std::back_inserter(rows), [](const ctl::ForwardRow& row) { return !row.destinationIsIpv4; });
  return 0;
}

bool SimulatedWindows::InitializeIpForwardEntry(ctl::ForwardRow& row) {
  if (Fails("InitializeIpForwardEntry") || !routeApiPresent) return false;
  row = {};
  row.validLifetime = win::kInfiniteLifetime;
  row.preferredLifetime = win::kInfiniteLifetime;
  row.metric = 0xFFFFFFFF;
  return true;
}

std::uint32_t SimulatedWindows::CreateIpForwardEntry2(const ctl::ForwardRow& row) {
  if (Fails("CreateIpForwardEntry2") || !routeApiPresent) return win::kErrorProcNotFound;
  createdForwardRows.push_back(row);
  if (createForwardError != 0) return createForwardError;
  ctl::ForwardRow added = row;
  if (added.interfaceLuid == 0) {
    for (const ctl::InterfaceRow& i : interfaces) {
      if (i.interfaceIndex == added.interfaceIndex) added.interfaceLuid = i.interfaceLuid;
    }
  }
  if (!added.destinationIsIpv4) {
    const bool present = std::any_of(interfaces.begin(), interfaces.end(), [&](const ctl::InterfaceRow& i) {
      return i.interfaceLuid == added.interfaceLuid && i.interfaceIndex == added.interfaceIndex;
    });
    if (!present || interfacesWithoutIpv6.contains(added.interfaceLuid)) return win::kErrorNotFound;
    const bool exists = std::any_of(routes.begin(), routes.end(), [&](const ctl::ForwardRow& r) {
      return !r.destinationIsIpv4 && r.interfaceLuid == added.interfaceLuid && r.destination6 == added.destination6 &&
             r.prefixLength == added.prefixLength && r.nextHop6 == added.nextHop6;
    });
    if (exists) return win::kErrorAlreadyExists;
  }
  routes.push_back(added);
  return 0;
}

std::uint32_t SimulatedWindows::DeleteIpForwardEntry2(const ctl::ForwardRow& row) {
  if (Fails("DeleteIpForwardEntry2") || !routeApiPresent) return win::kErrorProcNotFound;
  deletedForwardRows.push_back(row);
  const auto before = routes.size();
  std::erase_if(routes, [&](const ctl::ForwardRow& r) {
    if (r.destinationIsIpv4 != row.destinationIsIpv4 || r.prefixLength != row.prefixLength) return false;
    if (!row.destinationIsIpv4) {
      // Found by the LUID, or by the index when the LUID is 0, as on Windows.
      const bool sameInterface = row.interfaceLuid != 0 ? r.interfaceLuid == row.interfaceLuid
                                                        : r.interfaceIndex == row.interfaceIndex;
      return sameInterface && r.destination6 == row.destination6 && r.nextHop6 == row.nextHop6;
    }
    return r.interfaceIndex == row.interfaceIndex && r.destination == row.destination && r.nextHop == row.nextHop;
  });
  return routes.size() == before ? win::kErrorNotFound : 0;
}

std::uint32_t SimulatedWindows::RegOpenKeyExW(const std::wstring& subKey, ctl::Handle& key) {
  if (Fails("RegOpenKeyExW") || !internetSettingsKeyExists || subKey != kInternetSettingsKey) {
    return win::kErrorFileNotFound;
  }
  key = NewHandle({Kind::kKey, {}, 0});
  return 0;
}

std::uint32_t SimulatedWindows::RegQueryValueExW(ctl::Handle key, const std::wstring& name, std::uint32_t bufferSize,
                                                 std::uint32_t& type, std::vector<std::uint8_t>& data) {
  if (Fails("RegQueryValueExW") || !IsHandleOpen(key)) return win::kErrorFileNotFound;
  const auto it = internetSettings.find(name);
  if (it == internetSettings.end()) return win::kErrorFileNotFound;
  if (it->second.data.size() > bufferSize) return win::kErrorMoreData;
  type = it->second.type;
  data = it->second.data;
  return 0;
}

std::uint32_t SimulatedWindows::RegSetValueExW(ctl::Handle key, const std::wstring& name, std::uint32_t type,
                                               const std::vector<std::uint8_t>& data) {
  if (Fails("RegSetValueExW") || !IsHandleOpen(key)) return win::kErrorAccessDenied;
  ++registryWrites;
  internetSettings[name] = {type, data};
  return 0;
}

std::uint32_t SimulatedWindows::RegDeleteValueW(ctl::Handle key, const std::wstring& name) {
  if (Fails("RegDeleteValueW") || !IsHandleOpen(key)) return win::kErrorAccessDenied;
  ++registryWrites;
  return internetSettings.erase(name) != 0 ? 0 : win::kErrorFileNotFound;
}

std::uint32_t SimulatedWindows::RegCloseKey(ctl::Handle key) {
  calls.emplace_back("RegCloseKey");
  const auto it = handles_.find(key);
  if (it == handles_.end() || it->second.kind != Kind::kKey) {
    ++badCloses;
    return win::kErrorInvalidParameter;
  }
  handles_.erase(it);
  return 0;
}

bool SimulatedWindows::SendNotifyMessageW(std::uint32_t message, const std::wstring& text) {
  calls.push_back("SendNotifyMessageW " + std::to_string(message) + " " + ctl::WideToUtf8(text));
  return failingCalls.count("SendNotifyMessageW") == 0;
}

bool SimulatedWindows::InternetSetOptionW(std::uint32_t option) {
  calls.push_back("InternetSetOptionW " + std::to_string(option));
  return failingCalls.count("InternetSetOptionW") == 0;
}

bool SimulatedWindows::GetEnvironmentStringsW(std::wstring& block) {
  if (Fails("GetEnvironmentStringsW")) return false;
  block.clear();
  for (const std::wstring& entry : environment) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return true;
}

std::uint32_t SimulatedWindows::GetFileAttributesW(const std::wstring& path) {
  if (Fails("GetFileAttributesW") || Denied(path)) return win::kInvalidFileAttributes;
  if (folders.count(path) != 0) return win::kFileAttributeDirectory;
  if (files.count(path) != 0) return win::kFileAttributeNormal;
  return win::kInvalidFileAttributes;
}

ctl::Handle SimulatedWindows::CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t shareMode,
                                          std::uint32_t disposition, bool inheritable) {
  calls.push_back("CreateFileW " + ctl::WideToUtf8(path) + " access=" + std::to_string(access) +
                  " share=" + std::to_string(shareMode) + " disposition=" + std::to_string(disposition) +
                  " inheritable=" + std::to_string(inheritable));
  Settle();
  if (failingCalls.count("CreateFileW " + ctl::WideToUtf8(path)) != 0) return ctl::kNoHandle;
  if (path == L"NUL") {
    return disposition == win::kOpenExisting ? NewHandle({Kind::kFile, path, 0, access, shareMode, inheritable})
                                             : ctl::kNoHandle;
  }
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || folders.count(path.substr(0, cut)) == 0 || Denied(path)) return ctl::kNoHandle;
  if (SharingViolation(path, access, shareMode)) return ctl::kNoHandle;
  if (disposition == win::kCreateAlways) files[path].clear();
  return NewHandle({Kind::kFile, path, 0, access, shareMode, inheritable});
}

bool SimulatedWindows::WriteFile(ctl::Handle file, const void* data, std::uint32_t size, std::uint32_t& written) {
  calls.emplace_back("WriteFile");
  const auto it = handles_.find(file);
  if (it == handles_.end() || it->second.kind != Kind::kFile) return false;
  if (it->second.file != L"NUL") files[it->second.file].append(static_cast<const char*>(data), size);
  written = size;
  return true;
}

bool SimulatedWindows::CreateOutputPipe(std::uint32_t bufferBytes, ctl::Handle& readEnd, ctl::Handle& writeEnd) {
  if (Fails("CreateOutputPipe")) return false;
  const std::uint64_t pipe = nextPipe_++;
  pipes_[pipe].capacity = bufferBytes;
  readEnd = NewHandle({Kind::kPipeRead, {}, pipe, win::kGenericRead, 0, false});
  writeEnd = NewHandle({Kind::kPipeWrite, {}, pipe, win::kGenericWrite, 0, true});
  return true;
}

bool SimulatedWindows::ReadAvailable(ctl::Handle readEnd, std::size_t maxBytes, std::string& data) {
  data.clear();
  if (Fails("ReadAvailable")) return false;
  const auto it = handles_.find(readEnd);
  if (it == handles_.end() || it->second.kind != Kind::kPipeRead) return false;
  const std::uint64_t number = it->second.processId;
  Pipe& pipe = pipes_.at(number);
  if (pipe.data.empty()) return PipeHasWriter(number);
  const std::size_t taken = std::min(maxBytes, pipe.data.size());
  data = pipe.data.substr(0, taken);
  pipe.data.erase(0, taken);
  // A writer that waited for room goes on.
  Settle();
  return true;
}

bool SimulatedWindows::LoopbackPortAccepts(std::uint16_t port, std::uint32_t) {
  if (Fails("LoopbackPortAccepts")) return false;
  calls.push_back("LoopbackPortAccepts " + std::to_string(port));
  bool accepts = false;
  for (auto& [id, process] : processes_) {
    if (process.endTime <= nowMs || process.suspended || process.script.listensOn != port) continue;
    if (++process.portChecks >= process.script.listensAfterChecks) accepts = true;
  }
  return accepts;
}

std::wstring SimulatedWindows::AsCmdReadsIt(const std::wstring* applicationName, const std::wstring& line) const {
  const std::wstring cmd = systemDirectory + L"\\cmd.exe";
  const std::wstring prefix = L"\"" + cmd + L"\" /d /s /c \"";
  if (applicationName == nullptr || *applicationName != cmd || !StartsWith(line, prefix) || line.back() != L'"') {
    return line;
  }
  std::wstring inner = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  for (const wchar_t* program : {L"route", L"netsh"}) {
    const std::wstring path = L"\"" + systemDirectory + L"\\" + program + L".exe\"";
    for (std::size_t at = inner.find(path); at != std::wstring::npos; at = inner.find(path, at)) {
      inner.replace(at, path.size(), program);
    }
  }
  return kCommandPrefix + inner;
}

bool SimulatedWindows::CreateProcessW(const std::wstring* applicationName, const std::wstring& rawCommandLine,
                                      bool inheritHandles, std::uint32_t creationFlags,
                                      const std::wstring* environmentBlock, const std::wstring* currentDirectory,
                                      const ctl::StartupInfo& startupInfo,
                                      ctl::ProcessInformation& processInformation) {
  calls.emplace_back("CreateProcessW");
  const std::wstring commandLine = AsCmdReadsIt(applicationName, rawCommandLine);
  SimLaunch launch;
  launch.commandLine = commandLine;
  launch.rawCommandLine = rawCommandLine;
  if (applicationName != nullptr) launch.applicationName = *applicationName;
  launch.inheritHandles = inheritHandles;
  launch.creationFlags = creationFlags;
  if (environmentBlock != nullptr) launch.environment = *environmentBlock;
  if (currentDirectory != nullptr) launch.currentDirectory = *currentDirectory;
  launch.startupInfo = startupInfo;

  Settle();
  const bool isCommand = StartsWith(commandLine, kCommandPrefix);
  const ProcessScript* script = FindScript(commandLine);
  ProcessScript behaviour = script != nullptr ? *script : ProcessScript{};
  if (script == nullptr && isCommand) behaviour.runMs = kCommandRunMs;
  if (behaviour.failCreate || failingCalls.count("CreateProcessW") != 0) {
    launches.push_back(launch);
    return false;
  }
  if (isCommand) ApplyCommandEffects(commandLine.substr(11));
  if (behaviour.onStart) behaviour.onStart();

  const std::uint64_t id = nextProcessId_++;
  Process process;
  process.script = behaviour;
  process.image = applicationName != nullptr ? *applicationName : ProgramOf(rawCommandLine);
  process.createdAt = nowMs;
  process.suspended = (creationFlags & win::kCreateSuspended) != 0;
  process.exitCode = behaviour.exitCode;
  process.endTime = behaviour.runMs == kNever ? kNever : nowMs + behaviour.runMs;
  if (inheritHandles) {
    for (const auto& [handle, open] : handles_) {
      if (open.kind == Kind::kFile && open.inheritable && open.file != L"NUL") process.inheritedFiles.push_back(open);
    }
  }
  // Standard output reaches a pipe only through an inherited, inheritable write end.
  const auto output = handles_.find(startupInfo.stdOutput);
  if (inheritHandles && (startupInfo.flags & win::kStartfUseStdHandles) != 0 && output != handles_.end() &&
      output->second.kind == Kind::kPipeWrite && output->second.inheritable) {
    process.outputPipe = output->second.processId;
    process.pendingOutput = behaviour.output;
  }
  processes_.emplace(id, std::move(process));
  processInformation.process = NewHandle({Kind::kProcess, {}, id});
  processIds_[processInformation.process] = id;
  processInformation.thread = NewHandle({Kind::kThread, {}, id});
  launch.process = processInformation.process;
  launches.push_back(launch);
  return true;
}

std::uint32_t SimulatedWindows::ResumeThread(ctl::Handle thread) {
  calls.emplace_back("ResumeThread");
  const auto it = handles_.find(thread);
  if (it == handles_.end() || it->second.kind != Kind::kThread) return 0xFFFFFFFF;
  Process& process = processes_.at(it->second.processId);
  const std::uint32_t previous = process.suspended ? 1 : 0;
  process.suspended = false;
  Settle();
  return previous;
}

ctl::Handle SimulatedWindows::CreateKillOnCloseJob() {
  if (Fails("CreateKillOnCloseJob")) return ctl::kNoHandle;
  return NewHandle({Kind::kJob, {}, 0});
}

bool SimulatedWindows::AssignProcessToJobObject(ctl::Handle job, ctl::Handle process) {
  if (Fails("AssignProcessToJobObject")) return false;
  const auto jobIt = handles_.find(job);
  const auto processIt = handles_.find(process);
  if (jobIt == handles_.end() || jobIt->second.kind != Kind::kJob || processIt == handles_.end() ||
      processIt->second.kind != Kind::kProcess) {
    return false;
  }
  jobIt->second.jobProcesses.push_back(processIt->second.processId);
  return true;
}

std::wstring SimulatedWindows::GetSystemDirectoryW() {
  if (Fails("GetSystemDirectoryW")) return {};
  return systemDirectory;
}

std::uint32_t SimulatedWindows::GetProcessId(ctl::Handle process) {
  calls.emplace_back("GetProcessId");
  const auto it = handles_.find(process);
  return it == handles_.end() || it->second.kind != Kind::kProcess ? 0 : static_cast<std::uint32_t>(it->second.processId);
}

ctl::Handle SimulatedWindows::OpenProcess(std::uint32_t processId) {
  if (Fails("OpenProcess")) return ctl::kNoHandle;
  const auto it = processes_.find(processId);
  // An ended process whose last handle closed is gone.
  if (it == processes_.end()) return ctl::kNoHandle;
  const bool held = std::any_of(handles_.begin(), handles_.end(), [&](const auto& entry) {
    return entry.second.kind == Kind::kProcess && entry.second.processId == processId;
  });
  if (it->second.endTime <= nowMs && !held) return ctl::kNoHandle;
  const ctl::Handle handle = NewHandle({Kind::kProcess, {}, processId});
  processIds_[handle] = processId;
  return handle;
}

std::uint64_t SimulatedWindows::CreationTimeOf(ctl::Handle process) const {
  const auto it = processIds_.find(process);
  if (it == processIds_.end()) return 0;
  return kBootFileTime + processes_.at(it->second).createdAt * 10'000 + it->second;
}

bool SimulatedWindows::GetProcessCreationTime(ctl::Handle process, std::uint64_t& creationTime) {
  if (Fails("GetProcessCreationTime") || ProcessOf(process) == nullptr) return false;
  creationTime = CreationTimeOf(process);
  return true;
}

std::wstring SimulatedWindows::QueryFullProcessImageNameW(ctl::Handle process) {
  const Process* found = Fails("QueryFullProcessImageNameW") ? nullptr : ProcessOf(process);
  return found == nullptr ? std::wstring() : found->image;
}

std::wstring SimulatedWindows::GetProgramDataFolder() {
  if (Fails("GetProgramDataFolder")) return {};
  return programData;
}

std::wstring SimulatedWindows::GetCurrentUserSid() {
  if (Fails("GetCurrentUserSid")) return {};
  return userSid;
}

bool SimulatedWindows::IsProcessElevated() {
  calls.emplace_back("IsProcessElevated");
  return elevated;
}

bool SimulatedWindows::CreateProtectedDirectory(const std::wstring& path) {
  calls.push_back("CreateProtectedDirectory " + ctl::WideToUtf8(path));
  Settle();
  // Setting the owner to Administrators takes an elevated token.
  if (failingCalls.count("CreateProtectedDirectory") != 0 || !elevated || !IsInside(path, programData)) return false;
  const std::size_t cut = path.find_last_of(L'\\');
  if (folders.count(path.substr(0, cut)) == 0 || files.count(path) != 0) return false;
  for (std::size_t end = programData.size(); end != std::wstring::npos; end = path.find(L'\\', end + 1)) {
    if (reparsePoints.count(path.substr(0, end)) != 0) return false;
  }
  if (reparsePoints.count(path) != 0) return false;
  folders.insert(path);
  protectedFolders.insert(path);
  return true;
}

bool SimulatedWindows::FlushFileBuffers(ctl::Handle file) {
  if (Fails("FlushFileBuffers")) return false;
  const auto it = handles_.find(file);
  return it != handles_.end() && it->second.kind == Kind::kFile && (it->second.access & win::kGenericWrite) != 0;
}

bool SimulatedWindows::IsFileOpen(const std::wstring& path) const {
  return std::any_of(handles_.begin(), handles_.end(), [&](const auto& entry) {
    return entry.second.kind == Kind::kFile && ctl::EqualsIgnoreCase(entry.second.file, path);
  });
}

bool SimulatedWindows::MoveFileExW(const std::wstring& from, const std::wstring& to) {
  if (beforeMove) beforeMove(from, to);
  if (Fails("MoveFileExW") || Denied(from) || Denied(to)) return false;
  // Nothing here opens files with FILE_SHARE_DELETE: an open file can be neither moved nor replaced.
  if (files.count(from) == 0 || IsFileOpen(from) || IsFileOpen(to)) return false;
  files[to] = std::move(files[from]);
  files.erase(from);
  return true;
}

bool SimulatedWindows::DeleteFileW(const std::wstring& path) {
  if (Fails("DeleteFileW") || Denied(path)) return false;
  if (IsFileOpen(path)) return false;
  return files.erase(path) != 0;
}

std::uint32_t SimulatedWindows::ReadWholeFile(const std::wstring& path, std::size_t maxBytes, std::string& content) {
  content.clear();
  if (Fails("ReadWholeFile") || Denied(path)) return win::kErrorAccessDenied;
  const auto it = files.find(path);
  if (it == files.end()) return win::kErrorFileNotFound;
  if (it->second.size() > maxBytes) return win::kErrorMoreData;
  content = it->second;
  return 0;
}

std::uint64_t SimulatedWindows::GetSystemTimeAsFileTime() { return kBootFileTime + nowMs * 10'000; }

void SimulatedWindows::EndJob(const OpenHandle& job) {
  for (std::uint64_t id : job.jobProcesses) {
    Process& process = processes_.at(id);
    if (process.endTime > nowMs) {
      process.endTime = nowMs;
      process.exitCode = 1;  // as TerminateJobObject gives it
    }
  }
}

void SimulatedWindows::EndHost() {
  for (const auto& [handle, open] : handles_) {
    if (open.kind == Kind::kJob) EndJob(open);
  }
  handles_.clear();
  Settle();
}

bool SimulatedWindows::GetExitCodeProcess(ctl::Handle handle, std::uint32_t& exitCode) {
  if (Fails("GetExitCodeProcess")) return false;
  Process* process = ProcessOf(handle);
  if (process == nullptr) return false;
  ++process->polls;
  const ProcessScript& script = process->script;
  if (script.adapterAfterPolls && process->polls == *script.adapterAfterPolls && process->endTime > nowMs) {
    ShowAdapter(*process);
  }
  if (script.exitAfterPolls && process->polls >= *script.exitAfterPolls && process->endTime > nowMs) {
    process->endTime = nowMs;
  }
  exitCode = process->endTime <= nowMs ? process->exitCode : win::kStillActive;
  return true;
}

bool SimulatedWindows::TerminateProcess(ctl::Handle handle, std::uint32_t exitCode) {
  calls.emplace_back("TerminateProcess");
  Process* process = ProcessOf(handle);
  if (process == nullptr || failingCalls.count("TerminateProcess") != 0) return false;
  if (process->endTime <= nowMs) return false;  // already ended: access denied
  process->terminated = true;
  process->blockedOnOutput = false;
  if (process->script.endsAfterTerminateMs != kNever) {
    process->endTime = std::min(process->endTime, nowMs + process->script.endsAfterTerminateMs);
    process->exitCode = exitCode;
  }
  Settle();
  return true;
}

bool SimulatedWindows::CloseHandle(ctl::Handle handle) {
  calls.emplace_back("CloseHandle");
  const auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.kind == Kind::kKey) {
    ++badCloses;
    return false;
  }
  if (it->second.kind == Kind::kJob) EndJob(it->second);
  handles_.erase(it);
  Settle();
  return true;
}

std::uint32_t SimulatedWindows::GetModuleFileNameW(std::uint32_t bufferChars, std::wstring& path) {
  if (Fails("GetModuleFileNameW")) return 0;
  path = modulePath.substr(0, bufferChars);
  return static_cast<std::uint32_t>(path.size());
}

std::uint32_t SimulatedWindows::MsgWaitForMultipleObjects(std::uint32_t timeoutMs, std::uint32_t wakeMask) {
  calls.push_back("MsgWaitForMultipleObjects " + std::to_string(timeoutMs) + " " + std::to_string(wakeMask));
  const std::uint64_t deadline = nowMs + timeoutMs;
  // Posted messages (and a posted quit) wake only a wait whose mask asks for them.
  if ((wakeMask & win::kQsPostMessage) != 0) {
    if (pendingQuit) return 0;
    if (!messages_.empty() && messages_.front().due <= deadline) {
      nowMs = std::max(nowMs, messages_.front().due);
      Settle();
      return 0;  // WAIT_OBJECT_0 + 0: input arrived
    }
  }
  nowMs = deadline;
  Settle();
  return win::kWaitTimeout;
}

std::uint32_t SimulatedWindows::WaitForSingleObject(ctl::Handle handle, std::uint32_t timeoutMs) {
  calls.emplace_back("WaitForSingleObject");
  const Process* process = ProcessOf(handle);
  if (process == nullptr) return 0xFFFFFFFF;  // WAIT_FAILED
  if (process->endTime <= nowMs + timeoutMs) {
    nowMs = std::max(nowMs, process->endTime);
    Settle();
    return win::kWaitObject0;
  }
  nowMs += timeoutMs;
  Settle();
  return win::kWaitTimeout;
}

std::uint64_t SimulatedWindows::GetTickCount64() { return nowMs; }

ctl::PeekedMessage SimulatedWindows::PeekAndDispatchMessage(int& quitExitCode) {
  if (messages_.empty() || messages_.front().due > nowMs) {
    if (!pendingQuit) return ctl::PeekedMessage::kNone;
    quitExitCode = *std::exchange(pendingQuit, std::nullopt);
    calls.push_back("WM_QUIT taken " + std::to_string(quitExitCode));
    return ctl::PeekedMessage::kQuit;
  }
  Message message = std::move(messages_.front());
  messages_.erase(messages_.begin());
  ++dispatchedMessages;
  if (message.handler) message.handler();
  return ctl::PeekedMessage::kDispatched;
}

void SimulatedWindows::PostQuitMessage(int exitCode) {
  calls.push_back("PostQuitMessage " + std::to_string(exitCode));
  pendingQuit = exitCode;
}

}  // namespace vesk::testing
