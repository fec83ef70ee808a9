#pragma once

// The operating-system calls the tunnel controller makes, behind one interface. The Windows
// implementation forwards each method to the call of the same name; tests use a simulated machine.
// No Windows header here: the records carry only the fields the controller reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::controller {

// Process, thread, file and registry-key handles. 0 is "none" (also for INVALID_HANDLE_VALUE).
using Handle = std::uintptr_t;
inline constexpr Handle kNoHandle = 0;

// IPv4 address as its four bytes in network order.
using Ipv4Address = std::array<std::uint8_t, 4>;
// IPv6 address as its sixteen bytes in network order.
using Ipv6Address = std::array<std::uint8_t, 16>;

namespace win {
// Error numbers.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorBufferOverflow = 111;
inline constexpr std::uint32_t kErrorProcNotFound = 127;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNotFound = 1168;

// Interface rows.
inline constexpr std::uint32_t kIfOperStatusUp = 1;
inline constexpr std::uint32_t kIfOperStatusDown = 2;
inline constexpr std::uint32_t kIfOperStatusTesting = 3;
inline constexpr std::uint32_t kIfOperStatusDormant = 5;
inline constexpr std::uint32_t kIfOperStatusNotPresent = 6;
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr std::uint32_t kIfTypePropVirtual = 53;

// GetAdaptersAddresses flags.
inline constexpr std::uint32_t kGaaFlagSkipAnycast = 0x0002;
inline constexpr std::uint32_t kGaaFlagSkipMulticast = 0x0004;
inline constexpr std::uint32_t kGaaFlagSkipDnsServer = 0x0008;
inline constexpr std::uint32_t kGaaFlagIncludeGateways = 0x0080;

// Forward rows.
inline constexpr std::uint32_t kMibIpProtoNetMgmt = 3;
inline constexpr std::uint32_t kMibIpProtoNtStatic = 10006;
inline constexpr std::uint32_t kNlroManual = 0;
inline constexpr std::uint32_t kInfiniteLifetime = 0xFFFFFFFF;

// Registry.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegDword = 4;

// Files.
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// Processes and waits.
inline constexpr std::uint32_t kStartfUseShowWindow = 0x1;
inline constexpr std::uint32_t kStartfUseStdHandles = 0x100;
inline constexpr std::uint16_t kSwHide = 0;
inline constexpr std::uint32_t kCreateSuspended = 0x00000004;
inline constexpr std::uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr std::uint32_t kStillActive = 259;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr std::uint32_t kQsAllInput = 0x1CFF;
inline constexpr std::uint32_t kQsPostMessage = 0x0008;

// Proxy refresh.
inline constexpr std::uint32_t kWmSettingChange = 0x001A;
inline constexpr std::uint32_t kInternetOptionRefresh = 37;
inline constexpr std::uint32_t kInternetOptionSettingsChanged = 39;
}  // namespace win

// MIB_IF_ROW2: the fields the controller reads.
struct InterfaceRow {
  std::uint64_t interfaceLuid = 0;
  std::uint32_t interfaceIndex = 0;
  std::wstring alias;
  std::wstring description;
  std::uint32_t type = 0;
  std::uint32_t operStatus = 0;
  std::uint64_t inOctets = 0;
  std::uint64_t outOctets = 0;
  std::uint64_t inUcastPkts = 0;
  std::uint64_t outUcastPkts = 0;

  bool operator==(const InterfaceRow&) const = default;
};

// MIB_IPFORWARD_ROW2: DestinationPrefix and NextHop are IPv4 when their flags say so, otherwise IPv6 (the
// *6 fields). A row is of one family: an IPv6 destination goes with an IPv6 next hop.
struct ForwardRow {
  std::uint64_t interfaceLuid = 0;
  std::uint32_t interfaceIndex = 0;
  bool destinationIsIpv4 = true;
  Ipv4Address destination{};
  Ipv6Address destination6{};
  std::uint8_t prefixLength = 0;
  bool nextHopIsIpv4 = true;
  Ipv4Address nextHop{};
  Ipv6Address nextHop6{};
  std::uint8_t sitePrefixLength = 0;
  std::uint32_t validLifetime = 0;
  std::uint32_t preferredLifetime = 0;
  std::uint32_t metric = 0;
  std::uint32_t protocol = 0;
  std::uint32_t origin = 0;

  bool operator==(const ForwardRow&) const = default;
};

// One entry of FirstGatewayAddress's list.
struct GatewayAddress {
  bool isIpv4 = false;
  Ipv4Address address{};
};

// IP_ADAPTER_ADDRESSES: the fields the controller reads.
struct AdapterRecord {
  std::uint32_t ifIndex = 0;
  std::wstring friendlyName;
  std::uint32_t operStatus = 0;
  std::vector<GatewayAddress> gateways;
};

// STARTUPINFOW: the fields the controller sets.
struct StartupInfo {
  std::uint32_t flags = 0;
  std::uint16_t showWindow = 0;
  Handle stdInput = kNoHandle;
  Handle stdOutput = kNoHandle;
  Handle stdError = kNoHandle;
};

struct ProcessInformation {
  Handle process = kNoHandle;
  Handle thread = kNoHandle;
};

// What one PeekAndDispatchMessage took off the thread's queue.
enum class PeekedMessage { kNone, kDispatched, kQuit };

// No deadline for the pumping waits (SystemApi::waitDeadlineTick).
inline constexpr std::uint64_t kNoWaitDeadline = UINT64_MAX;

class SystemApi {
 public:
  virtual ~SystemApi() = default;

  // IP Helper. Each returns the call's error number (0 = success).
  virtual std::uint32_t ConvertInterfaceAliasToLuid(const std::wstring& alias, std::uint64_t& luid) = 0;
  virtual std::uint32_t ConvertInterfaceLuidToIndex(std::uint64_t luid, std::uint32_t& index) = 0;
  // The whole table; "no table" is a failure.
  virtual std::uint32_t GetIfTable2(std::vector<InterfaceRow>& rows) = 0;
  // Looks the row up by row.interfaceLuid, or by row.interfaceIndex when the LUID is 0, and fills it.
  virtual std::uint32_t GetIfEntry2(InterfaceRow& row) = 0;
  virtual std::uint32_t GetBestInterface(const Ipv4Address& destination, std::uint32_t& index) = 0;
  // AF_UNSPEC. bufferSize is the buffer offered; on kErrorBufferOverflow it holds the size needed.
  virtual std::uint32_t GetAdaptersAddresses(std::uint32_t flags, std::uint32_t& bufferSize,
                                             std::vector<AdapterRecord>& adapters) = 0;
  // AF_INET.
  virtual std::uint32_t GetIpForwardTable2(std::vector<ForwardRow>& rows) = 0;
  // AF_INET6.
  virtual std::uint32_t GetIpv6ForwardTable2(std::vector<ForwardRow>& rows) = 0;
  // Resolved at run time: a missing entry point answers false / kErrorProcNotFound.
  virtual bool InitializeIpForwardEntry(ForwardRow& row) = 0;
  // Either family, as the row's flags say.
  virtual std::uint32_t CreateIpForwardEntry2(const ForwardRow& row) = 0;
  virtual std::uint32_t DeleteIpForwardEntry2(const ForwardRow& row) = 0;

  // Registry, under HKEY_CURRENT_USER, access KEY_READ | KEY_WRITE.
  virtual std::uint32_t RegOpenKeyExW(const std::wstring& subKey, Handle& key) = 0;
  // Reads into a buffer of bufferSize bytes; a longer value answers kErrorMoreData.
  virtual std::uint32_t RegQueryValueExW(Handle key, const std::wstring& name, std::uint32_t bufferSize,
                                         std::uint32_t& type, std::vector<std::uint8_t>& data) = 0;
  virtual std::uint32_t RegSetValueExW(Handle key, const std::wstring& name, std::uint32_t type,
                                       const std::vector<std::uint8_t>& data) = 0;
  virtual std::uint32_t RegDeleteValueW(Handle key, const std::wstring& name) = 0;
  virtual std::uint32_t RegCloseKey(Handle key) = 0;

  // The three refresh calls: broadcast WM_SETTINGCHANGE with the text, and two WinINet options.
  virtual bool SendNotifyMessageW(std::uint32_t message, const std::wstring& text) = 0;
  virtual bool InternetSetOptionW(std::uint32_t option) = 0;

  // The block as GetEnvironmentStringsW gives it: entries each ending with NUL, then one more NUL.
  virtual bool GetEnvironmentStringsW(std::wstring& block) = 0;

  virtual std::uint32_t GetFileAttributesW(const std::wstring& path) = 0;
  // Always FILE_ATTRIBUTE_NORMAL; inheritable means a security-attributes record with inheritance on.
  virtual Handle CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t shareMode,
                             std::uint32_t disposition, bool inheritable) = 0;
  virtual bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& written) = 0;
  // An anonymous pipe for a child's standard output (CreatePipe with a buffer of bufferBytes): the
  // write end is inheritable, the read end is not (SetHandleInformation). False on failure.
  virtual bool CreateOutputPipe(std::uint32_t bufferBytes, Handle& readEnd, Handle& writeEnd) = 0;
  // What the pipe holds now, at most maxBytes, without waiting for more (PeekNamedPipe, then
  // ReadFile). False, with nothing read, once the pipe is empty and every write end has closed.
  virtual bool ReadAvailable(Handle readEnd, std::size_t maxBytes, std::string& data) = 0;

  // No security attributes. applicationName: nullptr takes the program from the command line.
  // environment: nullptr inherits the caller's, otherwise a UTF-16 block. currentDirectory: nullptr
  // inherits the caller's.
  virtual bool CreateProcessW(const std::wstring* applicationName, const std::wstring& commandLine,
                              bool inheritHandles, std::uint32_t creationFlags, const std::wstring* environment,
                              const std::wstring* currentDirectory, const StartupInfo& startupInfo,
                              ProcessInformation& processInformation) = 0;
  // The previous suspend count; 0xFFFFFFFF on failure.
  virtual std::uint32_t ResumeThread(Handle thread) = 0;
  // A job object that ends every process in it when its last handle closes (also when this process
  // ends, however it ends); kNoHandle on failure.
  virtual Handle CreateKillOnCloseJob() = 0;
  virtual bool AssignProcessToJobObject(Handle job, Handle process) = 0;
  // The System32 folder without the trailing separator; empty on failure.
  virtual std::wstring GetSystemDirectoryW() = 0;
  virtual std::uint32_t GetProcessId(Handle process) = 0;
  // PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE; kNoHandle when there is none.
  virtual Handle OpenProcess(std::uint32_t processId) = 0;
  // The process' creation time as a FILETIME count.
  virtual bool GetProcessCreationTime(Handle process, std::uint64_t& creationTime) = 0;

  // The image of a process opened by OpenProcess, as a full Win32 path (QueryFullProcessImageNameW);
  // empty on failure.
  virtual std::wstring QueryFullProcessImageNameW(Handle process) = 0;

  // The machine-wide application-data folder (FOLDERID_ProgramData); empty on failure.
  virtual std::wstring GetProgramDataFolder() = 0;
  // The SID of this process' token user as text ("S-1-5-..."); empty on failure.
  virtual std::wstring GetCurrentUserSid() = 0;
  // This process' token is elevated (TokenElevation): it holds administrator rights now.
  virtual bool IsProcessElevated() = 0;
  // Creates the folder, or takes an existing one, owned by Administrators with a protected DACL that
  // gives SYSTEM and Administrators full control, inherited by everything in it, and nobody else
  // anything. Its parent must exist. False, with nothing changed, when the path or an existing folder
  // on the way from ProgramData down is a reparse point (a mount point or link could redirect it), when
  // it is not under ProgramData, or when the owner and DACL cannot be set.
  virtual bool CreateProtectedDirectory(const std::wstring& path) = 0;
  virtual bool FlushFileBuffers(Handle file) = 0;
  // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
  virtual bool MoveFileExW(const std::wstring& from, const std::wstring& to) = 0;
  virtual bool DeleteFileW(const std::wstring& path) = 0;
  // The whole file when it is at most maxBytes long: kErrorSuccess, kErrorFileNotFound (also when its
  // folder is missing), or kErrorMoreData for a longer file (nothing is read then).
  virtual std::uint32_t ReadWholeFile(const std::wstring& path, std::size_t maxBytes, std::string& content) = 0;
  // Now, as a FILETIME count.
  virtual std::uint64_t GetSystemTimeAsFileTime() = 0;
  virtual bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) = 0;
  virtual bool TerminateProcess(Handle process, std::uint32_t exitCode) = 0;
  virtual bool CloseHandle(Handle handle) = 0;
  // The running program's path, with a buffer of bufferChars characters; 0 on failure.
  virtual std::uint32_t GetModuleFileNameW(std::uint32_t bufferChars, std::wstring& path) = 0;

  // Whether 127.0.0.1:port accepts a TCP connection: a non-blocking connect given at most timeoutMs,
  // closed at once (winsock, started on first use).
  virtual bool LoopbackPortAccepts(std::uint16_t port, std::uint32_t timeoutMs) = 0;

  // Waits. MsgWaitForMultipleObjects with no handles and wait-all off.
  virtual std::uint32_t MsgWaitForMultipleObjects(std::uint32_t timeoutMs, std::uint32_t wakeMask) = 0;
  virtual std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) = 0;
  // Milliseconds since an arbitrary start, never going back: what the pumping waits measure with.
  virtual std::uint64_t GetTickCount64() = 0;
  // PeekMessageW(PM_REMOVE) for any window and message; TranslateMessage and DispatchMessageW for
  // any message but WM_QUIT, which is taken and not dispatched: kQuit with its exit code.
  virtual PeekedMessage PeekAndDispatchMessage(int& quitExitCode) = 0;
  virtual void PostQuitMessage(int exitCode) = 0;

  // The tick by which every pumping wait ends from now on. The exit teardown sets it: once the host is
  // ending, no command and no core is waited for beyond it.
  std::uint64_t waitDeadlineTick = kNoWaitDeadline;
};

}  // namespace vesk::controller
