// The cores' environment block from arbitrary answers: the input is "<system folder>\n<controller
// folder>\n<the user's environment block>". Whatever they hold, the block is well formed, sorted as
// Windows requires, holds only the fixed names, each once, and is the same whatever the user's
// environment holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/controller/core_processes.h"
#include "host/controller/wide_text.h"

namespace {

using namespace vesk::controller;

void check(bool condition) {
  if (!condition) std::abort();
}

// Only the system folder and the environment are real; every other call fails.
class EnvironmentOnly : public SystemApi {
 public:
  EnvironmentOnly(std::wstring systemFolder, std::wstring block)
      : systemFolder_(std::move(systemFolder)), block_(std::move(block)) {}

  bool GetEnvironmentStringsW(std::wstring& block) override {
    block = block_;
    return true;
  }
  std::wstring GetSystemDirectoryW() override { return systemFolder_; }
  std::uint32_t ConvertInterfaceAliasToLuid(const std::wstring&, std::uint64_t&) override { return kFailed; }
  std::uint32_t ConvertInterfaceLuidToIndex(std::uint64_t, std::uint32_t&) override { return kFailed; }
  std::uint32_t GetIfTable2(std::vector<InterfaceRow>&) override { return kFailed; }
  std::uint32_t GetIfEntry2(InterfaceRow&) override { return kFailed; }
  std::uint32_t GetBestInterface(const Ipv4Address&, std::uint32_t&) override { return kFailed; }
  std::uint32_t GetAdaptersAddresses(std::uint32_t, std::uint32_t&, std::vector<AdapterRecord>&) override {
    return kFailed;
  }
  std::uint32_t GetIpForwardTable2(std::vector<ForwardRow>&) override { return kFailed; }
  std::uint32_t GetIpv6ForwardTable2(std::vector<ForwardRow>&) override { return kFailed; }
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
  std::uint32_t GetProcessId(Handle) override { return 0; }
  Handle OpenProcess(std::uint32_t) override { return kNoHandle; }
  bool GetProcessCreationTime(Handle, std::uint64_t&) override { return false; }
  std::wstring QueryFullProcessImageNameW(Handle) override { return {}; }
  std::wstring GetProgramDataFolder() override { return {}; }
  std::wstring GetCurrentUserSid() override { return {}; }
  bool IsProcessElevated() override { return false; }
  bool CreateProtectedDirectory(const std::wstring&) override { return false; }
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
  std::wstring systemFolder_;
  std::wstring block_;
  std::uint64_t ticks_ = 0;
};

const std::set<std::wstring> kFixedNames = {L"ComSpec", L"NO_PROXY", L"PATH", L"PATHEXT", L"SystemDrive",
                                            L"SystemRoot", L"TEMP", L"TMP", L"windir"};

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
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
  const std::wstring input = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::size_t first = input.find(L'\n');
  const std::size_t second = first == std::wstring::npos ? std::wstring::npos : input.find(L'\n', first + 1);
  if (second == std::wstring::npos) return 0;
  const std::wstring systemFolder = input.substr(0, first);
  const std::wstring tempFolder = input.substr(first + 1, second - first - 1);
  EnvironmentOnly api(systemFolder, input.substr(second + 1));
  EnvironmentOnly clean(systemFolder, std::wstring(1, L'\0'));

  const std::wstring block = BuildChildEnvironment(api, tempFolder);
  check(block == BuildChildEnvironment(clean, tempFolder));
  check(block.size() >= 2 && block[block.size() - 1] == L'\0' && block[block.size() - 2] == L'\0');
  // One empty entry only: the one that ends the block.
  check(block.find(std::wstring(2, L'\0')) == block.size() - 2);

  std::wstring previous;
  bool noProxy = false;
  for (const std::wstring& entry : Entries(block)) {
    const std::size_t equals = entry.find(L'=');
    check(equals != std::wstring::npos && equals > 0);
    const std::wstring name = entry.substr(0, equals);
    check(kFixedNames.count(name) == 1);
    // Strictly ascending: sorted as Windows compares names, and each name once.
    check(previous.empty() || Upper(previous) < Upper(name));
    previous = name;
    const std::wstring value = entry.substr(equals + 1);
    if (name == L"NO_PROXY") noProxy = value == L"*";
    if (name == L"PATH") check(value == systemFolder);
    if (name == L"TEMP" || name == L"TMP") check(value == tempFolder);
  }
  check(noProxy);
  return 0;
}
