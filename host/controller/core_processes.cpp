#include "host/controller/core_processes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/controller/journal_file.h"
#include "host/controller/message_pump.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr std::uint32_t kModuleBufferChars = 260;

bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

// Letters, digits, dots and hyphens, and a last label that starts with a letter: "010.0.0.1",
// "1.2.3" or "0x7f" would be read as numeric addresses by the resolver.
bool IsHostName(const std::wstring& host) {
  if (host.empty() || host.size() > 253) return false;
  for (wchar_t c : host) {
    if (!IsAsciiAlnum(c) && c != L'.' && c != L'-') return false;
  }
  const std::size_t dot = host.find_last_of(L'.');
  const wchar_t first = dot == std::wstring::npos ? host.front() : (dot + 1 < host.size() ? host[dot + 1] : L'0');
  return (first >= L'a' && first <= L'z') || (first >= L'A' && first <= L'Z');
}

// A backslash before the closing quote would escape it on the core's command line.
bool IsQuotablePath(const std::wstring& path) {
  return path.find(L'"') == std::wstring::npos && (path.empty() || path.back() != L'\\');
}

bool IsCredentialText(const std::wstring& text) {
  if (text.empty() || text.size() > 255) return false;
  for (wchar_t c : text) {
    if (!IsAsciiAlnum(c)) return false;
  }
  return true;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// "X:\...": the one form the folder values are taken in, never with a NUL that would end the block early.
bool IsDrivePath(const std::wstring& path) {
  return path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
         path[1] == L':' && path[2] == L'\\' && path.find(L'\0') == std::wstring::npos;
}

// Windows compares names as upper case.
wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool NameBefore(const std::pair<std::wstring, std::wstring>& a, const std::pair<std::wstring, std::wstring>& b) {
  return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                      [](wchar_t x, wchar_t y) { return Upper(x) < Upper(y); });
}

// Steps 3-5 of creating a core: hidden start-up, the fixed environment, binDir as current folder.
// The core joins the job before its first instruction runs, so nothing it starts escapes the job.
bool CreateCore(ControllerState& state, SystemApi& api, const char* name, const std::wstring& commandLine,
                const std::wstring& binDir, StartupInfo startupInfo, bool inheritHandles, Handle& process) {
  const std::wstring environment = BuildChildEnvironment(api, state.protectedFolder);
  startupInfo.flags |= win::kStartfUseShowWindow;
  startupInfo.showWindow = win::kSwHide;
  ProcessInformation info;
  if (!api.CreateProcessW(nullptr, commandLine, inheritHandles,
                          win::kCreateNoWindow | win::kCreateUnicodeEnvironment | win::kCreateSuspended, &environment,
                          &binDir, startupInfo, info)) {
    return false;
  }
  if (state.coreJob == kNoHandle) state.coreJob = api.CreateKillOnCloseJob();
  // Without a job the core still runs; the journal replay at the next start is then what ends it.
  if (state.coreJob != kNoHandle) api.AssignProcessToJobObject(state.coreJob, info.process);
  // Written down while it is still suspended, before it can change anything.
  std::uint64_t created = 0;
  api.GetProcessCreationTime(info.process, created);
  state.journal.cores.push_back({name, api.GetProcessId(info.process), created});
  if (!JournalBeforeChange(state, api)) {
    // Never resumed, it has run nothing: ending it leaves the machine as it was.
    state.journal.cores.pop_back();
    api.TerminateProcess(info.process, 0);
    if (info.thread != kNoHandle) api.CloseHandle(info.thread);
    api.CloseHandle(info.process);
    return false;
  }
  if (info.thread != kNoHandle) {
    api.ResumeThread(info.thread);
    api.CloseHandle(info.thread);
  }
  process = info.process;
  return true;
}

}  // namespace

std::wstring BuildChildEnvironment(SystemApi& api, const std::wstring& tempFolder) {
  std::vector<std::pair<std::wstring, std::wstring>> entries = {{L"NO_PROXY", L"*"}};
  const std::wstring system32 = api.GetSystemDirectoryW();
  const std::size_t cut = system32.find_last_of(L'\\');
  if (IsDrivePath(system32) && cut != std::wstring::npos && cut > 2) {
    const std::wstring windows = system32.substr(0, cut);
    entries.insert(entries.end(), {{L"SystemRoot", windows},
                                   {L"SystemDrive", system32.substr(0, 2)},
                                   {L"windir", windows},
                                   {L"ComSpec", system32 + L"\\cmd.exe"},
                                   {L"PATHEXT", L".COM;.EXE;.BAT;.CMD"},
                                   {L"PATH", system32}});
  }
  if (IsDrivePath(tempFolder)) entries.insert(entries.end(), {{L"TEMP", tempFolder}, {L"TMP", tempFolder}});
  std::sort(entries.begin(), entries.end(), NameBefore);
  std::wstring block;
  for (const auto& [name, value] : entries) {
    block += name + L"=" + value;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

std::wstring ProgramFolder(SystemApi& api) {
  std::wstring path;
  const std::uint32_t length = api.GetModuleFileNameW(kModuleBufferChars, path);
  if (length == 0) return {};
  if (path.size() > length) path.resize(length);
  const std::size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {};
  return path.substr(0, cut);
}

std::wstring BinDir(SystemApi& api) { return ProgramFolder(api) + L"\\bin"; }

bool BinFileExists(SystemApi& api, const std::wstring& name) {
  const std::uint32_t attributes = api.GetFileAttributesW(BinDir(api) + L"\\" + name);
  return attributes != win::kInvalidFileAttributes && (attributes & win::kFileAttributeDirectory) == 0;
}

std::wstring SingBoxCommandLine(const std::wstring& binDir, const std::wstring& configPath) {
  return Quoted(binDir + L"\\sing-box.exe") + L" run -c " + Quoted(configPath);
}

std::wstring XrayCommandLine(const std::wstring& binDir, const std::wstring& configPath) {
  return Quoted(binDir + L"\\xray.exe") + L" run -config " + Quoted(configPath);
}

std::optional<std::wstring> Tun2socksCommandLine(const std::wstring& binDir, const std::wstring& socksHost,
                                                 const SocksCredentials& credentials) {
  std::wstring host = socksHost.empty() ? std::wstring(L"127.0.0.1") : socksHost;
  if (const auto address = ParseIpv4(host)) {
    host = FormatIpv4(*address);
  } else if (!IsHostName(host)) {
    return std::nullopt;
  }
  std::wstring userInfo;
  if (!credentials.user.empty() || !credentials.password.empty()) {
    if (!IsCredentialText(credentials.user) || !IsCredentialText(credentials.password)) return std::nullopt;
    userInfo = credentials.user + L":" + credentials.password + L"@";
  }
  return Quoted(binDir + L"\\tun2socks.exe") + L" -device tun://" + kTunnelAlias + L" -proxy " + L"socks5://" +
         userInfo + host + L":" + std::to_wstring(kSocksPort) + L" -mtu " + std::to_wstring(kTun2socksMtu) +
         L" -tcp-auto-tuning";
}

bool LaunchSingBox(ControllerState& state, SystemApi& api, const std::wstring& binDir,
                   const std::wstring& configPath, const std::wstring& outputPath) {
  if (!IsQuotablePath(configPath)) return false;
  const std::wstring commandLine = SingBoxCommandLine(binDir, configPath);
  StartupInfo startupInfo;
  Handle output = kNoHandle;
  Handle nul = kNoHandle;
  if (!outputPath.empty()) {
    output = api.CreateFileW(outputPath, win::kGenericWrite, win::kFileShareRead, win::kCreateAlways, true);
    if (output != kNoHandle) {
      std::uint32_t written = 0;
      api.WriteFile(output, kSingBoxOutputHeader.data(), static_cast<std::uint32_t>(kSingBoxOutputHeader.size()),
                    written);
      nul = api.CreateFileW(L"NUL", win::kGenericRead, win::kFileShareRead | win::kFileShareWrite,
                            win::kOpenExisting, true);
      if (nul == kNoHandle) {
        api.CloseHandle(output);
        output = kNoHandle;
      }
    }
  }
  const bool redirected = output != kNoHandle;
  if (redirected) {
    startupInfo.flags = win::kStartfUseStdHandles;
    startupInfo.stdInput = nul;
    startupInfo.stdOutput = output;
    startupInfo.stdError = output;
  }
  Handle process = kNoHandle;
  const bool created = CreateCore(state, api, "sing-box", commandLine, binDir, startupInfo, redirected, process);
  if (redirected) api.CloseHandle(nul);
  if (!created) {
    if (redirected) api.CloseHandle(output);
    return false;
  }
  state.singboxProcess = process;
  state.configPath = configPath;
  if (redirected) {
    if (state.singboxLog != kNoHandle) api.CloseHandle(state.singboxLog);
    state.singboxLog = output;
  }
  return true;
}

bool LaunchXray(ControllerState& state, SystemApi& api, const std::wstring& binDir, const std::wstring& configPath) {
  if (!IsQuotablePath(configPath)) return false;
  Handle process = kNoHandle;
  if (!CreateCore(state, api, "xray", XrayCommandLine(binDir, configPath), binDir, {}, false, process)) return false;
  state.xrayProcess = process;
  state.configPath = configPath;
  return true;
}

bool LaunchTun2socks(ControllerState& state, SystemApi& api, const std::wstring& binDir,
                     const std::wstring& socksHost, const SocksCredentials& credentials) {
  const auto commandLine = Tun2socksCommandLine(binDir, socksHost, credentials);
  if (!commandLine) return false;
  Handle process = kNoHandle;
  if (!CreateCore(state, api, "tun2socks", *commandLine, binDir, {}, false, process)) return false;
  state.tun2socksProcess = process;
  return true;
}

bool IsRunning(SystemApi& api, Handle process) {
  if (process == kNoHandle) return false;
  std::uint32_t code = 0;
  return api.GetExitCodeProcess(process, code) && code == win::kStillActive;
}

std::uint32_t ExitCodeOf(SystemApi& api, Handle process) {
  if (process == kNoHandle) return 0;
  std::uint32_t code = 0;
  if (!api.GetExitCodeProcess(process, code)) return 0;
  return code;
}

std::wstring SystemProgram(SystemApi& api, std::wstring_view name) {
  const std::wstring folder = api.GetSystemDirectoryW();
  if (folder.empty()) return {};
  return Quoted(folder + L"\\" + std::wstring(name) + L".exe");
}

void RunHiddenCommand(SystemApi& api, const std::wstring& command, std::uint32_t waitMs) {
  const std::wstring folder = api.GetSystemDirectoryW();
  if (folder.empty()) return;
  const std::wstring interpreter = folder + L"\\cmd.exe";
  // With /s, cmd takes exactly the text between the outer quotes, whatever quotes the command holds.
  const std::wstring line = Quoted(interpreter) + L" /d /s /c " + Quoted(command);
  StartupInfo startupInfo;
  startupInfo.flags = win::kStartfUseShowWindow;
  startupInfo.showWindow = win::kSwHide;
  ProcessInformation info;
  if (!api.CreateProcessW(&interpreter, line, false, win::kCreateNoWindow, nullptr, nullptr, startupInfo, info)) {
    return;
  }
  if (info.thread != kNoHandle) api.CloseHandle(info.thread);
  WaitPumping(api, info.process, waitMs);
  api.CloseHandle(info.process);
}

void RunHidden(SystemApi& api, const std::wstring& command) {
  for (const std::wstring_view program : {std::wstring_view(L"route"), std::wstring_view(L"netsh")}) {
    if (command.size() > program.size() && command.compare(0, program.size(), program) == 0 &&
        command[program.size()] == L' ') {
      const std::wstring path = SystemProgram(api, program);
      if (path.empty()) return;
      RunHiddenCommand(api, path + command.substr(program.size()), kRunHiddenWaitMs);
      return;
    }
  }
}

std::optional<ProgramOutput> RunForOutput(ControllerState& state, SystemApi& api, const std::wstring& program,
                                          const std::wstring& arguments, const std::wstring& currentDirectory,
                                          std::uint32_t waitMs, std::size_t maxBytes) {
  if (program.empty() || !IsQuotablePath(program)) return std::nullopt;
  Handle readEnd = kNoHandle;
  Handle writeEnd = kNoHandle;
  if (!api.CreateOutputPipe(kOutputPipeBytes, readEnd, writeEnd)) return std::nullopt;
  const Handle nul = api.CreateFileW(L"NUL", win::kGenericRead | win::kGenericWrite,
                                     win::kFileShareRead | win::kFileShareWrite, win::kOpenExisting, true);
  StartupInfo startupInfo;
  startupInfo.flags = win::kStartfUseStdHandles | win::kStartfUseShowWindow;
  startupInfo.showWindow = win::kSwHide;
  startupInfo.stdInput = nul;
  startupInfo.stdOutput = writeEnd;
  startupInfo.stdError = nul;
  const std::wstring environment = BuildChildEnvironment(api, state.protectedFolder);
  ProcessInformation info;
  const bool created =
      api.CreateProcessW(&program, Quoted(program) + L" " + arguments, true,
                         win::kCreateNoWindow | win::kCreateUnicodeEnvironment | win::kCreateSuspended, &environment,
                         &currentDirectory, startupInfo, info);
  // From here on only the child holds the write end, so the pipe ends with it.
  api.CloseHandle(writeEnd);
  if (nul != kNoHandle) api.CloseHandle(nul);
  if (!created) {
    api.CloseHandle(readEnd);
    return std::nullopt;
  }
  if (state.coreJob == kNoHandle) state.coreJob = api.CreateKillOnCloseJob();
  if (state.coreJob != kNoHandle) api.AssignProcessToJobObject(state.coreJob, info.process);
  if (info.thread != kNoHandle) {
    api.ResumeThread(info.thread);
    api.CloseHandle(info.thread);
  }

  ProgramOutput result;
  const auto drain = [&] {
    std::string chunk;
    while (api.ReadAvailable(readEnd, kOutputPipeBytes, chunk) && !chunk.empty()) {
      if (result.output.size() < maxBytes) result.output.append(chunk, 0, maxBytes - result.output.size());
      chunk.clear();
    }
  };
  const std::uint64_t end = api.GetTickCount64() + waitMs;
  for (;;) {
    drain();
    if (!IsRunning(api, info.process)) break;
    const std::uint64_t now = api.GetTickCount64();
    if (now >= end || now >= api.waitDeadlineTick) break;
    WaitPumping(api, info.process, static_cast<std::uint32_t>(std::min<std::uint64_t>(kOutputSliceMs, end - now)));
  }
  result.ended = !IsRunning(api, info.process);
  if (result.ended) {
    result.exitCode = ExitCodeOf(api, info.process);
    // What it wrote just before it ended.
    drain();
    api.CloseHandle(info.process);
  } else {
    StopCore(api, info.process);
  }
  api.CloseHandle(readEnd);
  return result;
}

bool StopCore(SystemApi& api, Handle& process) {
  if (process == kNoHandle) return true;
  api.TerminateProcess(process, 0);
  // A terminated core can hold its adapter and inherited handles for a moment; the next start
  // would trip over them.
  WaitPumping(api, process, kStopCoreWaitMs);
  const bool ended = api.WaitForSingleObject(process, 0) == win::kWaitObject0;
  api.CloseHandle(process);
  process = kNoHandle;
  return ended;
}

}  // namespace vesk::controller
