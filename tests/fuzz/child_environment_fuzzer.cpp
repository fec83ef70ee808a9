// The cores' environment block built from an arbitrary host environment. The result is a well-formed
// block, keeps every other entry in order, and holds no proxy variable but the two it adds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/controller/system_proxy.h"
#include "host/controller/wide_text.h"

namespace {

using namespace vesk::controller;

void check(bool condition) {
  if (!condition) std::abort();
}

// Only the environment is real; every other call fails.
class EnvironmentOnly : public SystemApi {
 public:
  explicit EnvironmentOnly(std::wstring block) : block_(std::move(block)) {}

  bool GetEnvironmentStringsW(std::wstring& block) override {
    block = block_;
    return true;
  }

  std::uint32_t ConvertInterfaceAliasToLuid(const std::wstring&, std::uint64_t&) override { return kFailed; }
  std::uint32_t ConvertInterfaceLuidToIndex(std::uint64_t, std::uint32_t&) override { return kFailed; }
  std::uint32_t GetIfTable2(std::vector<InterfaceRow>&) override { return kFailed; }
  std::uint32_t GetIfEntry2(InterfaceRow&) override { return kFailed; }
  std::uint32_t GetBestInterface(const Ipv4Address&, std::uint32_t&) override { return kFailed; }
  std::uint32_t GetAdaptersAddresses(std::uint32_t, std::uint32_t&, std::vector<AdapterRecord>&) override {
    return kFailed;
  }
  std::uint32_t GetIpForwardTable2(std::vector<ForwardRow>&) override { return kFailed; }
  bool InitializeIpForwardEntry(ForwardRow&) override { return false; }
  std::uint32_t CreateIpForwardEntry2(const ForwardRow&) override { return kFailed; }
  std::uint32_t DeleteIpForwardEntry2(const ForwardRow&) override { return kFailed; }
  std::uint32_t RegOpenKeyExW(const std::wstring&, Handle&) override { return kFailed; }
  std::uint32_t RegQueryValueExW(Handle, const std::wstring&, std::uint32_t, std::uint32_t&,
                                 std::vector<std::uint8_t>&) override {
    return kFailed;
  }
  std::uint32_t RegSetValueExW(Handle, const std::wstring&, std::uint32_t, const std::vector<std::uint8_t>&) override {
    return kFailed;
  }
  std::uint32_t RegDeleteValueW(Handle, const std::wstring&) override { return kFailed; }
  std::uint32_t RegCloseKey(Handle) override { return kFailed; }
  bool SendNotifyMessageW(std::uint32_t, const std::wstring&) override { return false; }
  bool InternetSetOptionW(std::uint32_t) override { return false; }
  std::uint32_t GetFileAttributesW(const std::wstring&) override { return kFailed; }
  Handle CreateFileW(const std::wstring&, std::uint32_t, std::uint32_t, std::uint32_t, bool) override {
    return kNoHandle;
  }
  bool WriteFile(Handle, const void*, std::uint32_t, std::uint32_t&) override { return false; }
  bool CreateOutputPipe(std::uint32_t, Handle&, Handle&) override { return false; }
  bool ReadAvailable(Handle, std::size_t, std::string&) override { return false; }
  bool LoopbackPortAccepts(std::uint16_t, std::uint32_t) override { return false; }
  bool CreateProcessW(const std::wstring*, const std::wstring&, bool, std::uint32_t, const std::wstring*,
                      const std::wstring*, const StartupInfo&, ProcessInformation&) override {
    return false;
  }
  std::uint32_t ResumeThread(Handle) override { return 0xFFFFFFFF; }
  Handle CreateKillOnCloseJob() override { return kNoHandle; }
  bool AssignProcessToJobObject(Handle, Handle) override { return false; }
  std::wstring GetSystemDirectoryW() override { return {}; }
  std::uint32_t GetProcessId(Handle) override { return 0; }
  Handle OpenProcess(std::uint32_t) override { return kNoHandle; }
  bool GetProcessCreationTime(Handle, std::uint64_t&) override { return false; }
  std::wstring GetLocalAppDataFolder() override { return {}; }
  bool CreateDirectoryW(const std::wstring&) override { return false; }
  bool FlushFileBuffers(Handle) override { return false; }
  bool MoveFileExW(const std::wstring&, const std::wstring&) override { return false; }
  bool DeleteFileW(const std::wstring&) override { return false; }
  std::uint32_t ReadWholeFile(const std::wstring&, std::size_t, std::string&) override { return kFailed; }
  std::uint64_t GetSystemTimeAsFileTime() override { return 0; }
  bool GetExitCodeProcess(Handle, std::uint32_t&) override { return false; }
  bool TerminateProcess(Handle, std::uint32_t) override { return false; }
  bool CloseHandle(Handle) override { return false; }
  std::uint32_t GetModuleFileNameW(std::uint32_t, std::wstring&) override { return 0; }
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t, std::uint32_t) override { return kFailed; }
  std::uint32_t WaitForSingleObject(Handle, std::uint32_t) override { return kFailed; }
  std::uint64_t GetTickCount64() override { return ticks_ += 40; }
  PeekedMessage PeekAndDispatchMessage(int&) override { return PeekedMessage::kNone; }
  void PostQuitMessage(int) override {}

 private:
  static constexpr std::uint32_t kFailed = 1;
  std::wstring block_;
  std::uint64_t ticks_ = 0;
};

bool IsProxyVariable(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=');
  if (equals == std::wstring_view::npos) return false;
  const std::wstring_view name = entry.substr(0, equals);
  for (const std::wstring_view proxy : {L"HTTP_PROXY", L"HTTPS_PROXY", L"ALL_PROXY", L"FTP_PROXY", L"NO_PROXY"}) {
    if (EqualsIgnoreCase(name, proxy)) return true;
  }
  return false;
}

// The entries of a block up to its empty entry (or its end).
std::vector<std::wstring> Entries(const std::wstring& block) {
  std::vector<std::wstring> entries;
  std::size_t pos = 0;
  while (pos < block.size() && block[pos] != L'\0') {
    std::size_t end = block.find(L'\0', pos);
    if (end == std::wstring::npos) end = block.size();
    entries.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The host's block as it may come: any text, NULs anywhere, with or without its closing NUL.
  EnvironmentOnly api(Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size)));
  std::wstring source;
  api.GetEnvironmentStringsW(source);

  const std::wstring block = BuildChildEnvironment(api);
  check(block.size() >= 2 && block[block.size() - 1] == L'\0' && block[block.size() - 2] == L'\0');
  // One empty entry only: the one that ends the block.
  check(block.find(std::wstring(2, L'\0')) == block.size() - 2);

  const std::vector<std::wstring> entries = Entries(block);
  check(entries.size() >= 2);
  check(entries[entries.size() - 2] == L"NO_PROXY=*" && entries.back() == L"no_proxy=*");
  std::vector<std::wstring> kept;
  for (const std::wstring& entry : Entries(source)) {
    if (!IsProxyVariable(entry)) kept.push_back(entry);
  }
  check(std::vector<std::wstring>(entries.begin(), entries.end() - 2) == kept);
  return 0;
}
