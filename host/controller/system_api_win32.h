#pragma once

// SystemApi over the real Windows calls.

#include "host/controller/system_api.h"

namespace vesk::controller {

class Win32SystemApi final : public SystemApi {
 public:
  Win32SystemApi();

  std::uint32_t ConvertInterfaceAliasToLuid(const std::wstring& alias, std::uint64_t& luid) override;
  std::uint32_t ConvertInterfaceLuidToIndex(std::uint64_t luid, std::uint32_t& index) override;
  std::uint32_t GetIfTable2(std::vector<InterfaceRow>& rows) override;
  std::uint32_t GetIfEntry2(InterfaceRow& row) override;
  std::uint32_t GetBestInterface(const Ipv4Address& destination, std::uint32_t& index) override;
  std::uint32_t GetAdaptersAddresses(std::uint32_t flags, std::uint32_t& bufferSize,
                                     std::vector<AdapterRecord>& adapters) override;
  std::uint32_t GetIpForwardTable2(std::vector<ForwardRow>& rows) override;
  std::uint32_t GetIpv6ForwardTable2(std::vector<ForwardRow>& rows) override;
  bool InitializeIpForwardEntry(ForwardRow& row) override;
  std::uint32_t CreateIpForwardEntry2(const ForwardRow& row) override;
  std::uint32_t DeleteIpForwardEntry2(const ForwardRow& row) override;

  std::uint32_t RegOpenKeyExW(const std::wstring& subKey, Handle& key) override;
  std::uint32_t RegQueryValueExW(Handle key, const std::wstring& name, std::uint32_t bufferSize, std::uint32_t& type,
                                 std::vector<std::uint8_t>& data) override;
  std::uint32_t RegSetValueExW(Handle key, const std::wstring& name, std::uint32_t type,
                               const std::vector<std::uint8_t>& data) override;
  std::uint32_t RegDeleteValueW(Handle key, const std::wstring& name) override;
  std::uint32_t RegCloseKey(Handle key) override;

  bool SendNotifyMessageW(std::uint32_t message, const std::wstring& text) override;
  bool InternetSetOptionW(std::uint32_t option) override;

  bool GetEnvironmentStringsW(std::wstring& block) override;

  std::uint32_t GetFileAttributesW(const std::wstring& path) override;
  Handle CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t shareMode,
                     std::uint32_t disposition, bool inheritable) override;
  bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& written) override;
  bool CreateOutputPipe(std::uint32_t bufferBytes, Handle& readEnd, Handle& writeEnd) override;
  bool ReadAvailable(Handle readEnd, std::size_t maxBytes, std::string& data) override;

  bool CreateProcessW(const std::wstring* applicationName, const std::wstring& commandLine, bool inheritHandles,
                      std::uint32_t creationFlags, const std::wstring* environment,
                      const std::wstring* currentDirectory, const StartupInfo& startupInfo,
                      ProcessInformation& processInformation) override;
  std::uint32_t ResumeThread(Handle thread) override;
  Handle CreateKillOnCloseJob() override;
  bool AssignProcessToJobObject(Handle job, Handle process) override;
  std::wstring GetSystemDirectoryW() override;
  std::uint32_t GetProcessId(Handle process) override;
  Handle OpenProcess(std::uint32_t processId) override;
  bool GetProcessCreationTime(Handle process, std::uint64_t& creationTime) override;
  std::wstring QueryFullProcessImageNameW(Handle process) override;
  std::wstring GetProgramDataFolder() override;
  std::wstring GetCurrentUserSid() override;
  bool IsProcessElevated() override;
  bool CreateProtectedDirectory(const std::wstring& path) override;
  bool FlushFileBuffers(Handle file) override;
  bool MoveFileExW(const std::wstring& from, const std::wstring& to) override;
  bool DeleteFileW(const std::wstring& path) override;
  std::uint32_t ReadWholeFile(const std::wstring& path, std::size_t maxBytes, std::string& content) override;
  std::uint64_t GetSystemTimeAsFileTime() override;
  bool GetExitCodeProcess(Handle process, std::uint32_t& exitCode) override;
  bool TerminateProcess(Handle process, std::uint32_t exitCode) override;
  bool CloseHandle(Handle handle) override;
  std::uint32_t GetModuleFileNameW(std::uint32_t bufferChars, std::wstring& path) override;

  bool LoopbackPortAccepts(std::uint16_t port, std::uint32_t timeoutMs) override;

  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t timeoutMs, std::uint32_t wakeMask) override;
  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) override;
  std::uint64_t GetTickCount64() override;
  PeekedMessage PeekAndDispatchMessage(int& quitExitCode) override;
  void PostQuitMessage(int exitCode) override;

  // Whether the route entry points were found in iphlpapi.dll (Wine has none of them).
  bool HasRouteApi() const;

 private:
  void* initializeIpForwardEntry_ = nullptr;
  void* createIpForwardEntry2_ = nullptr;
  void* deleteIpForwardEntry2_ = nullptr;
};

}  // namespace vesk::controller
