#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <wininet.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <aclapi.h>
#include <sddl.h>

#include "host/controller/system_api_win32.h"

#include <algorithm>
#include <cstring>

namespace vesk::controller {

static_assert(win::kErrorBufferOverflow == ERROR_BUFFER_OVERFLOW);
static_assert(win::kErrorAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(win::kErrorMoreData == ERROR_MORE_DATA);
static_assert(win::kErrorProcNotFound == ERROR_PROC_NOT_FOUND);
static_assert(win::kIfOperStatusUp == IfOperStatusUp && win::kIfOperStatusNotPresent == IfOperStatusNotPresent);
static_assert(win::kIfTypeSoftwareLoopback == IF_TYPE_SOFTWARE_LOOPBACK);
static_assert(win::kGaaFlagSkipAnycast == GAA_FLAG_SKIP_ANYCAST && win::kGaaFlagSkipMulticast == GAA_FLAG_SKIP_MULTICAST);
static_assert(win::kGaaFlagSkipDnsServer == GAA_FLAG_SKIP_DNS_SERVER && win::kGaaFlagIncludeGateways == GAA_FLAG_INCLUDE_GATEWAYS);
static_assert(win::kMibIpProtoNetMgmt == MIB_IPPROTO_NETMGMT && win::kMibIpProtoNtStatic == MIB_IPPROTO_NT_STATIC);
static_assert(win::kNlroManual == NlroManual);
static_assert(win::kRegSz == REG_SZ && win::kRegExpandSz == REG_EXPAND_SZ && win::kRegDword == REG_DWORD);
static_assert(win::kGenericRead == GENERIC_READ && win::kGenericWrite == GENERIC_WRITE);
static_assert(win::kCreateAlways == CREATE_ALWAYS && win::kOpenExisting == OPEN_EXISTING);
static_assert(win::kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY && win::kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(win::kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(win::kStartfUseShowWindow == STARTF_USESHOWWINDOW && win::kStartfUseStdHandles == STARTF_USESTDHANDLES);
static_assert(win::kCreateNoWindow == CREATE_NO_WINDOW && win::kCreateUnicodeEnvironment == CREATE_UNICODE_ENVIRONMENT);
static_assert(win::kStillActive == STILL_ACTIVE && win::kWaitTimeout == WAIT_TIMEOUT && win::kWaitObject0 == WAIT_OBJECT_0);
static_assert(win::kWaitFailed == WAIT_FAILED && win::kQsPostMessage == QS_POSTMESSAGE);
static_assert(win::kQsAllInput == QS_ALLINPUT && win::kWmSettingChange == WM_SETTINGCHANGE);
static_assert(win::kInternetOptionRefresh == INTERNET_OPTION_REFRESH);
static_assert(win::kInternetOptionSettingsChanged == INTERNET_OPTION_SETTINGS_CHANGED);

namespace {

using InitializeIpForwardEntryFn = VOID(WINAPI*)(PMIB_IPFORWARD_ROW2);
using IpForwardEntryFn = NETIO_STATUS(WINAPI*)(const MIB_IPFORWARD_ROW2*);

HANDLE ToNative(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle FromNative(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return kNoHandle;
  return reinterpret_cast<Handle>(handle);
}

HKEY ToKey(Handle handle) { return reinterpret_cast<HKEY>(handle); }

Ipv4Address FromInAddr(const IN_ADDR& addr) {
  Ipv4Address out{};
  std::memcpy(out.data(), &addr, 4);
  return out;
}

IN_ADDR ToInAddr(const Ipv4Address& address) {
  IN_ADDR addr{};
  std::memcpy(&addr, address.data(), 4);
  return addr;
}

InterfaceRow FromMibRow(const MIB_IF_ROW2& row) {
  InterfaceRow out;
  out.interfaceLuid = row.InterfaceLuid.Value;
  out.interfaceIndex = row.InterfaceIndex;
  out.alias.assign(row.Alias, wcsnlen(row.Alias, IF_MAX_STRING_SIZE + 1));
  out.description.assign(row.Description, wcsnlen(row.Description, IF_MAX_STRING_SIZE + 1));
  out.type = row.Type;
  out.operStatus = static_cast<std::uint32_t>(row.OperStatus);
  out.inOctets = row.InOctets;
  out.outOctets = row.OutOctets;
  out.inUcastPkts = row.InUcastPkts;
  out.outUcastPkts = row.OutUcastPkts;
  return out;
}

ForwardRow FromMibRow(const MIB_IPFORWARD_ROW2& row) {
  ForwardRow out;
  out.interfaceLuid = row.InterfaceLuid.Value;
  out.interfaceIndex = row.InterfaceIndex;
  out.destinationIsIpv4 = row.DestinationPrefix.Prefix.si_family == AF_INET;
  if (out.destinationIsIpv4) {
    out.destination = FromInAddr(row.DestinationPrefix.Prefix.Ipv4.sin_addr);
  } else if (row.DestinationPrefix.Prefix.si_family == AF_INET6) {
    std::memcpy(out.destination6.data(), &row.DestinationPrefix.Prefix.Ipv6.sin6_addr, out.destination6.size());
  }
  out.prefixLength = row.DestinationPrefix.PrefixLength;
  out.nextHopIsIpv4 = row.NextHop.si_family == AF_INET;
  if (out.nextHopIsIpv4) {
    out.nextHop = FromInAddr(row.NextHop.Ipv4.sin_addr);
  } else if (row.NextHop.si_family == AF_INET6) {
    std::memcpy(out.nextHop6.data(), &row.NextHop.Ipv6.sin6_addr, out.nextHop6.size());
  }
  out.sitePrefixLength = row.SitePrefixLength;
  out.validLifetime = row.ValidLifetime;
  out.preferredLifetime = row.PreferredLifetime;
  out.metric = row.Metric;
  out.protocol = static_cast<std::uint32_t>(row.Protocol);
  out.origin = static_cast<std::uint32_t>(row.Origin);
  return out;
}

}  // namespace

Win32SystemApi::Win32SystemApi() {
  // Looked up at run time: a direct import would keep the program from loading where these are
  // missing (Wine has none of the three).
  if (HMODULE iphlpapi = ::LoadLibraryW(L"iphlpapi.dll")) {
    initializeIpForwardEntry_ = reinterpret_cast<void*>(::GetProcAddress(iphlpapi, "InitializeIpForwardEntry"));
    createIpForwardEntry2_ = reinterpret_cast<void*>(::GetProcAddress(iphlpapi, "CreateIpForwardEntry2"));
    deleteIpForwardEntry2_ = reinterpret_cast<void*>(::GetProcAddress(iphlpapi, "DeleteIpForwardEntry2"));
  }
}

bool Win32SystemApi::HasRouteApi() const {
  return initializeIpForwardEntry_ != nullptr && createIpForwardEntry2_ != nullptr && deleteIpForwardEntry2_ != nullptr;
}

std::uint32_t Win32SystemApi::ConvertInterfaceAliasToLuid(const std::wstring& alias, std::uint64_t& luid) {
  NET_LUID native{};
  const DWORD rc = ::ConvertInterfaceAliasToLuid(alias.c_str(), &native);
  if (rc == NO_ERROR) luid = native.Value;
  return rc;
}

std::uint32_t Win32SystemApi::ConvertInterfaceLuidToIndex(std::uint64_t luid, std::uint32_t& index) {
  NET_LUID native{};
  native.Value = luid;
  NET_IFINDEX nativeIndex = 0;
  const DWORD rc = ::ConvertInterfaceLuidToIndex(&native, &nativeIndex);
  if (rc == NO_ERROR) index = nativeIndex;
  return rc;
}

std::uint32_t Win32SystemApi::GetIfTable2(std::vector<InterfaceRow>& rows) {
  rows.clear();
  PMIB_IF_TABLE2 table = nullptr;
  const DWORD rc = ::GetIfTable2(&table);
  if (rc != NO_ERROR) return rc;
  if (table == nullptr) return ERROR_NOT_FOUND;
  rows.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i) rows.push_back(FromMibRow(table->Table[i]));
  ::FreeMibTable(table);
  return NO_ERROR;
}

std::uint32_t Win32SystemApi::GetIfEntry2(InterfaceRow& row) {
  MIB_IF_ROW2 native{};
  native.InterfaceLuid.Value = row.interfaceLuid;
  native.InterfaceIndex = row.interfaceIndex;
  const DWORD rc = ::GetIfEntry2(&native);
  if (rc == NO_ERROR) row = FromMibRow(native);
  return rc;
}

std::uint32_t Win32SystemApi::GetBestInterface(const Ipv4Address& destination, std::uint32_t& index) {
  const IN_ADDR addr = ToInAddr(destination);
  DWORD nativeIndex = 0;
  const DWORD rc = ::GetBestInterface(addr.S_un.S_addr, &nativeIndex);
  if (rc == NO_ERROR) index = nativeIndex;
  return rc;
}

std::uint32_t Win32SystemApi::GetAdaptersAddresses(std::uint32_t flags, std::uint32_t& bufferSize,
                                                   std::vector<AdapterRecord>& adapters) {
  adapters.clear();
  // ULONGLONG keeps the records aligned.
  std::vector<ULONGLONG> buffer(bufferSize / sizeof(ULONGLONG) + 1);
  ULONG size = bufferSize;
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  const ULONG rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, first, &size);
  if (rc == ERROR_BUFFER_OVERFLOW) bufferSize = size;
  if (rc != NO_ERROR) return rc;
  for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter != nullptr; adapter = adapter->Next) {
    AdapterRecord record;
    record.ifIndex = adapter->IfIndex;
    if (adapter->FriendlyName != nullptr) record.friendlyName = adapter->FriendlyName;
    record.operStatus = static_cast<std::uint32_t>(adapter->OperStatus);
    for (const IP_ADAPTER_GATEWAY_ADDRESS_LH* gateway = adapter->FirstGatewayAddress; gateway != nullptr;
         gateway = gateway->Next) {
      GatewayAddress entry;
      const SOCKADDR* address = gateway->Address.lpSockaddr;
      if (address != nullptr && address->sa_family == AF_INET) {
        entry.isIpv4 = true;
        entry.address = FromInAddr(reinterpret_cast<const SOCKADDR_IN*>(address)->sin_addr);
      }
      record.gateways.push_back(entry);
    }
    adapters.push_back(std::move(record));
  }
  return NO_ERROR;
}

namespace {

std::uint32_t ForwardTable(ADDRESS_FAMILY family, std::vector<ForwardRow>& rows) {
  rows.clear();
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  const DWORD rc = ::GetIpForwardTable2(family, &table);
  if (rc != NO_ERROR) return rc;
  if (table == nullptr) return ERROR_NOT_FOUND;
  rows.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i) rows.push_back(FromMibRow(table->Table[i]));
  ::FreeMibTable(table);
  return NO_ERROR;
}

}  // namespace

std::uint32_t Win32SystemApi::GetIpForwardTable2(std::vector<ForwardRow>& rows) { return ForwardTable(AF_INET, rows); }

std::uint32_t Win32SystemApi::GetIpv6ForwardTable2(std::vector<ForwardRow>& rows) {
  return ForwardTable(AF_INET6, rows);
}

namespace {

// The system's defaults for the fields the controller does not carry, then the controller's fields.
MIB_IPFORWARD_ROW2 ToMibRow(const ForwardRow& row, void* initialize) {
  MIB_IPFORWARD_ROW2 native{};
  if (initialize != nullptr) reinterpret_cast<InitializeIpForwardEntryFn>(initialize)(&native);
  native.InterfaceLuid.Value = row.interfaceLuid;
  native.InterfaceIndex = row.interfaceIndex;
  if (row.destinationIsIpv4) {
    native.DestinationPrefix.Prefix.Ipv4 = {};
    native.DestinationPrefix.Prefix.Ipv4.sin_family = AF_INET;
    native.DestinationPrefix.Prefix.Ipv4.sin_addr = ToInAddr(row.destination);
    native.NextHop.Ipv4 = {};
    native.NextHop.Ipv4.sin_family = AF_INET;
    native.NextHop.Ipv4.sin_addr = ToInAddr(row.nextHop);
  } else {
    native.DestinationPrefix.Prefix.Ipv6 = {};
    native.DestinationPrefix.Prefix.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&native.DestinationPrefix.Prefix.Ipv6.sin6_addr, row.destination6.data(), row.destination6.size());
    native.NextHop.Ipv6 = {};
    native.NextHop.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&native.NextHop.Ipv6.sin6_addr, row.nextHop6.data(), row.nextHop6.size());
  }
  native.DestinationPrefix.PrefixLength = row.prefixLength;
  native.SitePrefixLength = row.sitePrefixLength;
  native.ValidLifetime = row.validLifetime;
  native.PreferredLifetime = row.preferredLifetime;
  native.Metric = row.metric;
  native.Protocol = static_cast<NL_ROUTE_PROTOCOL>(row.protocol);
  native.Origin = static_cast<NL_ROUTE_ORIGIN>(row.origin);
  return native;
}

}  // namespace

bool Win32SystemApi::InitializeIpForwardEntry(ForwardRow& row) {
  if (initializeIpForwardEntry_ == nullptr) return false;
  MIB_IPFORWARD_ROW2 native{};
  reinterpret_cast<InitializeIpForwardEntryFn>(initializeIpForwardEntry_)(&native);
  row = FromMibRow(native);
  return true;
}

std::uint32_t Win32SystemApi::CreateIpForwardEntry2(const ForwardRow& row) {
  if (createIpForwardEntry2_ == nullptr) return ERROR_PROC_NOT_FOUND;
  const MIB_IPFORWARD_ROW2 native = ToMibRow(row, initializeIpForwardEntry_);
  return reinterpret_cast<IpForwardEntryFn>(createIpForwardEntry2_)(&native);
}

std::uint32_t Win32SystemApi::DeleteIpForwardEntry2(const ForwardRow& row) {
  if (deleteIpForwardEntry2_ == nullptr) return ERROR_PROC_NOT_FOUND;
  const MIB_IPFORWARD_ROW2 native = ToMibRow(row, initializeIpForwardEntry_);
  return reinterpret_cast<IpForwardEntryFn>(deleteIpForwardEntry2_)(&native);
}

std::uint32_t Win32SystemApi::RegOpenKeyExW(const std::wstring& subKey, Handle& key) {
  HKEY native = nullptr;
  const LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ | KEY_WRITE, &native);
  if (rc == ERROR_SUCCESS) key = reinterpret_cast<Handle>(native);
  return static_cast<std::uint32_t>(rc);
}

std::uint32_t Win32SystemApi::RegQueryValueExW(Handle key, const std::wstring& name, std::uint32_t bufferSize,
                                               std::uint32_t& type, std::vector<std::uint8_t>& data) {
  data.assign(bufferSize, 0);
  DWORD nativeType = 0;
  DWORD size = bufferSize;
  const LSTATUS rc = ::RegQueryValueExW(ToKey(key), name.c_str(), nullptr, &nativeType, data.data(), &size);
  if (rc != ERROR_SUCCESS) {
    data.clear();
    return static_cast<std::uint32_t>(rc);
  }
  type = nativeType;
  data.resize(size);
  return ERROR_SUCCESS;
}

std::uint32_t Win32SystemApi::RegSetValueExW(Handle key, const std::wstring& name, std::uint32_t type,
                                             const std::vector<std::uint8_t>& data) {
  return static_cast<std::uint32_t>(::RegSetValueExW(ToKey(key), name.c_str(), 0, type, data.data(),
                                                     static_cast<DWORD>(data.size())));
}

std::uint32_t Win32SystemApi::RegDeleteValueW(Handle key, const std::wstring& name) {
  return static_cast<std::uint32_t>(::RegDeleteValueW(ToKey(key), name.c_str()));
}

std::uint32_t Win32SystemApi::RegCloseKey(Handle key) { return static_cast<std::uint32_t>(::RegCloseKey(ToKey(key))); }

bool Win32SystemApi::SendNotifyMessageW(std::uint32_t message, const std::wstring& text) {
  return ::SendNotifyMessageW(HWND_BROADCAST, message, 0, reinterpret_cast<LPARAM>(text.c_str())) != FALSE;
}

bool Win32SystemApi::InternetSetOptionW(std::uint32_t option) {
  return ::InternetSetOptionW(nullptr, option, nullptr, 0) != FALSE;
}

bool Win32SystemApi::GetEnvironmentStringsW(std::wstring& block) {
  LPWCH strings = ::GetEnvironmentStringsW();
  if (strings == nullptr) return false;
  const wchar_t* end = strings;
  while (*end != L'\0') end += wcslen(end) + 1;
  block.assign(strings, static_cast<std::size_t>(end - strings) + 1);
  ::FreeEnvironmentStringsW(strings);
  return true;
}

std::uint32_t Win32SystemApi::GetFileAttributesW(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

Handle Win32SystemApi::CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t shareMode,
                                   std::uint32_t disposition, bool inheritable) {
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof(security);
  security.lpSecurityDescriptor = nullptr;
  security.bInheritHandle = inheritable ? TRUE : FALSE;
  return FromNative(
      ::CreateFileW(path.c_str(), access, shareMode, &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Win32SystemApi::WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& written) {
  DWORD nativeWritten = 0;
  const BOOL ok = ::WriteFile(ToNative(file), data, size, &nativeWritten, nullptr);
  written = nativeWritten;
  return ok != FALSE;
}

bool Win32SystemApi::CreateOutputPipe(std::uint32_t bufferBytes, Handle& readEnd, Handle& writeEnd) {
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof(security);
  security.bInheritHandle = TRUE;
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (::CreatePipe(&read, &write, &security, bufferBytes) == FALSE) return false;
  // The child must not hold the read end: the pipe would never end for it.
  if (::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) == FALSE) {
    ::CloseHandle(read);
    ::CloseHandle(write);
    return false;
  }
  readEnd = FromNative(read);
  writeEnd = FromNative(write);
  return true;
}

bool Win32SystemApi::ReadAvailable(Handle readEnd, std::size_t maxBytes, std::string& data) {
  data.clear();
  DWORD available = 0;
  // Fails (ERROR_BROKEN_PIPE) once the pipe is empty and its write ends are closed.
  if (::PeekNamedPipe(ToNative(readEnd), nullptr, 0, nullptr, &available, nullptr) == FALSE) return false;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, maxBytes));
  if (wanted == 0) return true;
  data.resize(wanted);
  DWORD read = 0;
  if (::ReadFile(ToNative(readEnd), data.data(), wanted, &read, nullptr) == FALSE) {
    data.clear();
    return false;
  }
  data.resize(read);
  return true;
}

bool Win32SystemApi::CreateProcessW(const std::wstring* applicationName, const std::wstring& commandLine,
                                    bool inheritHandles, std::uint32_t creationFlags, const std::wstring* environment,
                                    const std::wstring* currentDirectory, const StartupInfo& startupInfo,
                                    ProcessInformation& processInformation) {
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = startupInfo.flags;
  si.wShowWindow = startupInfo.showWindow;
  si.hStdInput = ToNative(startupInfo.stdInput);
  si.hStdOutput = ToNative(startupInfo.stdOutput);
  si.hStdError = ToNative(startupInfo.stdError);
  PROCESS_INFORMATION pi{};
  void* block = environment != nullptr ? const_cast<wchar_t*>(environment->c_str()) : nullptr;
  const BOOL ok = ::CreateProcessW(applicationName != nullptr ? applicationName->c_str() : nullptr, line.data(),
                                   nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                                   creationFlags, block, currentDirectory != nullptr ? currentDirectory->c_str() : nullptr,
                                   &si, &pi);
  if (ok == FALSE) return false;
  processInformation.process = FromNative(pi.hProcess);
  processInformation.thread = FromNative(pi.hThread);
  return true;
}

std::uint32_t Win32SystemApi::ResumeThread(Handle thread) { return ::ResumeThread(ToNative(thread)); }

Handle Win32SystemApi::CreateKillOnCloseJob() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return kNoHandle;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) == FALSE) {
    ::CloseHandle(job);
    return kNoHandle;
  }
  return FromNative(job);
}

bool Win32SystemApi::AssignProcessToJobObject(Handle job, Handle process) {
  return ::AssignProcessToJobObject(ToNative(job), ToNative(process)) != FALSE;
}

std::wstring Win32SystemApi::GetSystemDirectoryW() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(buffer, length);
}

std::uint32_t Win32SystemApi::GetProcessId(Handle process) { return ::GetProcessId(ToNative(process)); }

Handle Win32SystemApi::OpenProcess(std::uint32_t processId) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
  return process == nullptr ? kNoHandle : FromNative(process);
}

namespace {
std::uint64_t FileTimeCount(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
}  // namespace

bool Win32SystemApi::GetProcessCreationTime(Handle process, std::uint64_t& creationTime) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (::GetProcessTimes(ToNative(process), &created, &exited, &kernel, &user) == FALSE) return false;
  creationTime = FileTimeCount(created);
  return true;
}

std::wstring Win32SystemApi::QueryFullProcessImageNameW(Handle process) {
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (::QueryFullProcessImageNameW(ToNative(process), 0, buffer.data(), &size) == FALSE) return {};
  return std::wstring(buffer.data(), size);
}

std::wstring Win32SystemApi::GetProgramDataFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path))) folder = path;
  ::CoTaskMemFree(path);
  return folder;
}

namespace {

// The token's information of one class; empty on failure.
std::vector<BYTE> TokenInformation(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || ::GetTokenInformation(token, kind, buffer.data(), size, &size) == FALSE) buffer.clear();
  ::CloseHandle(token);
  return buffer;
}

// The folder itself, never what a reparse point in its place leads to.
HANDLE OpenFolderItself(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A directory that is no reparse point (mount point, junction, symbolic link).
bool IsPlainFolder(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(folder, &info) != FALSE && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool IsPlainFolder(const std::wstring& path) {
  HANDLE folder = OpenFolderItself(path, FILE_READ_ATTRIBUTES);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool plain = IsPlainFolder(folder);
  ::CloseHandle(folder);
  return plain;
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Owner Administrators; SYSTEM and Administrators full control, inherited by folders and files in it.
class ProtectedSecurity {
 public:
  ProtectedSecurity() {
    DWORD size = sizeof(system_);
    DWORD adminsSize = sizeof(admins_);
    if (::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size) == FALSE ||
        ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &adminsSize) == FALSE) {
      return;
    }
    EXPLICIT_ACCESS_W entries[2] = {};
    PSID sids[2] = {system_, admins_};
    for (int i = 0; i < 2; ++i) {
      entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
      entries[i].grfAccessMode = SET_ACCESS;
      entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
      entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entries[i].Trustee.TrusteeType = i == 0 ? TRUSTEE_IS_USER : TRUSTEE_IS_WELL_KNOWN_GROUP;
      entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    if (::SetEntriesInAclW(2, entries, nullptr, &dacl_) != ERROR_SUCCESS) dacl_ = nullptr;
    if (dacl_ == nullptr || ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == FALSE ||
        ::SetSecurityDescriptorOwner(&descriptor_, admins_, FALSE) == FALSE ||
        ::SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl_, FALSE) == FALSE ||
        ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == FALSE) {
      return;
    }
    valid_ = true;
  }
  ~ProtectedSecurity() {
    if (dacl_ != nullptr) ::LocalFree(dacl_);
  }
  ProtectedSecurity(const ProtectedSecurity&) = delete;
  ProtectedSecurity& operator=(const ProtectedSecurity&) = delete;

  bool valid() const { return valid_; }
  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return &attributes_;
  }
  // Owner and DACL set on an open folder; ACEs it had of its own are dropped, so is inheritance.
  bool ApplyTo(HANDLE folder) {
    return ::SetSecurityInfo(folder, SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             admins_, nullptr, dacl_, nullptr) == ERROR_SUCCESS;
  }

 private:
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  PACL dacl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

}  // namespace

std::wstring Win32SystemApi::GetCurrentUserSid() {
  const std::vector<BYTE> user = TokenInformation(TokenUser);
  if (user.empty()) return {};
  LPWSTR text = nullptr;
  if (::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text) == FALSE) return {};
  std::wstring sid = text;
  ::LocalFree(text);
  return sid;
}

bool Win32SystemApi::IsProcessElevated() {
  const std::vector<BYTE> elevation = TokenInformation(TokenElevation);
  return elevation.size() >= sizeof(TOKEN_ELEVATION) &&
         reinterpret_cast<const TOKEN_ELEVATION*>(elevation.data())->TokenIsElevated != 0;
}

bool Win32SystemApi::CreateProtectedDirectory(const std::wstring& path) {
  const std::wstring root = GetProgramDataFolder();
  if (root.empty() || path.size() <= root.size() + 1 || path[root.size()] != L'\\' ||
      !SameTextIgnoringCase(path.substr(0, root.size()), root) || path.back() == L'\\' ||
      path.find(L'/') != std::wstring::npos || path.find(L"\\.") != std::wstring::npos ||
      path.find(L"\\\\", root.size()) != std::wstring::npos) {
    return false;
  }
  // ProgramData and each folder below it on the way: none may lead elsewhere.
  for (std::size_t end = root.size(); end < path.size(); end = path.find(L'\\', end + 1)) {
    if (!IsPlainFolder(path.substr(0, end))) return false;
  }
  ProtectedSecurity security;
  if (!security.valid()) return false;
  if (::CreateDirectoryW(path.c_str(), security.attributes()) == FALSE && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  // Also for a folder made just now: whatever stands there is checked and set through one handle.
  HANDLE folder = OpenFolderItself(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool protectedNow = IsPlainFolder(folder) && security.ApplyTo(folder);
  ::CloseHandle(folder);
  return protectedNow;
}

bool Win32SystemApi::FlushFileBuffers(Handle file) { return ::FlushFileBuffers(ToNative(file)) != FALSE; }

bool Win32SystemApi::MoveFileExW(const std::wstring& from, const std::wstring& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool Win32SystemApi::DeleteFileW(const std::wstring& path) { return ::DeleteFileW(path.c_str()) != FALSE; }

std::uint32_t Win32SystemApi::ReadWholeFile(const std::wstring& path, std::size_t maxBytes, std::string& content) {
  content.clear();
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A missing folder means a missing file (the journal's folder does not exist before the first start).
    return error == ERROR_SUCCESS || error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
  }
  LARGE_INTEGER size{};
  std::uint32_t rc = ERROR_SUCCESS;
  if (::GetFileSizeEx(file, &size) == FALSE) {
    rc = ::GetLastError();
  } else if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    rc = ERROR_MORE_DATA;
  } else {
    content.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!content.empty() && (::ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr) == FALSE ||
                             read != content.size())) {
      rc = ERROR_READ_FAULT;
      content.clear();
    }
  }
  ::CloseHandle(file);
  return rc;
}

std::uint64_t Win32SystemApi::GetSystemTimeAsFileTime() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return FileTimeCount(now);
}

bool Win32SystemApi::GetExitCodeProcess(Handle process, std::uint32_t& exitCode) {
  DWORD code = 0;
  const BOOL ok = ::GetExitCodeProcess(ToNative(process), &code);
  exitCode = code;
  return ok != FALSE;
}

bool Win32SystemApi::TerminateProcess(Handle process, std::uint32_t exitCode) {
  return ::TerminateProcess(ToNative(process), exitCode) != FALSE;
}

bool Win32SystemApi::CloseHandle(Handle handle) { return ::CloseHandle(ToNative(handle)) != FALSE; }

std::uint32_t Win32SystemApi::GetModuleFileNameW(std::uint32_t bufferChars, std::wstring& path) {
  std::vector<wchar_t> buffer(bufferChars + 1, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), bufferChars);
  path.assign(buffer.data(), length);
  return length;
}

bool Win32SystemApi::LoopbackPortAccepts(std::uint16_t port, std::uint32_t timeoutMs) {
  // Started once for the process and never cleaned up: the host uses it until it ends.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return false;
  const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  bool accepted = false;
  if (::ioctlsocket(probe, FIONBIO, &nonBlocking) == 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      accepted = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      // Winsock reports a completed connect as writable and a refused one as an exception.
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(probe, &writable);
      FD_SET(probe, &failed);
      timeval limit{};
      limit.tv_sec = static_cast<long>(timeoutMs / 1000);
      limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
      if (::select(0, nullptr, &writable, &failed, &limit) > 0 && FD_ISSET(probe, &writable)) {
        int error = 0;
        int length = sizeof(error);
        accepted = ::getsockopt(probe, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
      }
    }
  }
  ::closesocket(probe);
  return accepted;
}

std::uint32_t Win32SystemApi::MsgWaitForMultipleObjects(std::uint32_t timeoutMs, std::uint32_t wakeMask) {
  return ::MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, wakeMask);
}

std::uint32_t Win32SystemApi::WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) {
  return ::WaitForSingleObject(ToNative(handle), timeoutMs);
}

std::uint64_t Win32SystemApi::GetTickCount64() { return ::GetTickCount64(); }

PeekedMessage Win32SystemApi::PeekAndDispatchMessage(int& quitExitCode) {
  MSG msg{};
  if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) == FALSE) return PeekedMessage::kNone;
  // Dispatching WM_QUIT goes nowhere (it has no window): the loop that should end would never see it.
  if (msg.message == WM_QUIT) {
    quitExitCode = static_cast<int>(msg.wParam);
    return PeekedMessage::kQuit;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
  return PeekedMessage::kDispatched;
}

void Win32SystemApi::PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

}  // namespace vesk::controller
