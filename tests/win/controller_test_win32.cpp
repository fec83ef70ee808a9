// The controller over the real Win32 layer, run under Wine with the fake cores in bin\.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/controller/controller_state.h"
#include "tests/win/message_window_win32.h"
#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
#include "host/controller/message_pump.h"
#include "host/controller/protected_folder.h"
#include "host/controller/system_api_win32.h"
#include "host/controller/system_proxy.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/tunnel_network.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string ReadWholeFile(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
  ::CloseHandle(file);
  return content;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

bool EqualsIgnoreCaseAscii(std::string a, std::string b) {
  for (auto* s : {&a, &b}) {
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return a == b;
}

class WineControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binDir = BinDir(api);
    state.protectedFolder = InProcessControllerFolder(api);
    ASSERT_FALSE(state.protectedFolder.empty());
    scratch = ProgramFolder(api) + L"\\wine scratch";
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    recordPath = scratch + L"\\record.txt";
    ::DeleteFileW(recordPath.c_str());
    SetMode(L"wait");
    ::SetEnvironmentVariableW(L"VESK_FAKE_RECORD", recordPath.c_str());
  }

  void TearDown() override {
    StopAll(state, api);
    ::SetEnvironmentVariableW(L"VESK_FAKE_RECORD", nullptr);
    ::SetEnvironmentVariableW(L"VESK_FAKE_MODE", nullptr);
  }

  static void SetMode(const wchar_t* mode) { ::SetEnvironmentVariableW(L"VESK_FAKE_MODE", mode); }

  // The fake core's record, once it has been written (at most about 10 s).
  std::vector<std::string> WaitForRecord() {
    for (int i = 0; i < 250 && ::GetFileAttributesW(recordPath.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
      PumpFor(api, 40);
    }
    return Lines(ReadWholeFile(recordPath));
  }

  static std::string Field(const std::vector<std::string>& record, const std::string& key) {
    for (const std::string& line : record) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<none>";
  }

  Win32SystemApi api;
  ControllerState state;
  std::wstring binDir;
  std::wstring scratch;
  std::wstring recordPath;
};

TEST_F(WineControllerTest, ProgramFolderAndBinFiles) {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring full(path, length);
  EXPECT_EQ(ProgramFolder(api), full.substr(0, full.find_last_of(L'\\')));
  EXPECT_TRUE(BinFileExists(api, L"sing-box.exe"));
  EXPECT_TRUE(BinFileExists(api, L"xray.exe"));
  EXPECT_TRUE(BinFileExists(api, L"tun2socks.exe"));
  EXPECT_FALSE(BinFileExists(api, L"no-such-core.exe"));
  ::CreateDirectoryW((binDir + L"\\folder.dll").c_str(), nullptr);
  EXPECT_FALSE(BinFileExists(api, L"folder.dll"));
}

TEST_F(WineControllerTest, TheThreeLaunchesReachTheCoresWithTheirExactCommandLines) {
  SetMode(L"exit:0");
  const std::wstring config = scratch + L"\\veskvpn singbox.json";
  struct Launch {
    std::function<bool()> launch;
    std::wstring expected;
    Handle* field;
  };
  const std::vector<Launch> launches = {
      {[&] { return LaunchSingBox(state, api, binDir, config, L""); }, SingBoxCommandLine(binDir, config),
       &state.singboxProcess},
      {[&] { return LaunchXray(state, api, binDir, config); }, XrayCommandLine(binDir, config), &state.xrayProcess},
      {[&] { return LaunchTun2socks(state, api, binDir, L"127.0.0.1", {L"User01", L"Pass02"}); },
       *Tun2socksCommandLine(binDir, L"127.0.0.1", {L"User01", L"Pass02"}), &state.tun2socksProcess},
  };
  for (const Launch& launch : launches) {
    ::DeleteFileW(recordPath.c_str());
    ASSERT_TRUE(launch.launch());
    const auto record = WaitForRecord();
    EXPECT_EQ(Field(record, "cmd"), WideToUtf8(launch.expected));
    EXPECT_EQ(Field(record, "cwd"), WideToUtf8(binDir));
    WaitPumping(api, *launch.field, 10000);
    EXPECT_FALSE(IsRunning(api, *launch.field));
    EXPECT_EQ(ExitCodeOf(api, *launch.field), 0u);
  }
  EXPECT_NE(WideToUtf8(launches[2].expected).find(" -proxy socks5://User01:Pass02@127.0.0.1:10808 -mtu 1280"),
            std::string::npos);
}

TEST_F(WineControllerTest, IsRunningAndTheExitCodeOfAnEndedCore) {
  SetMode(L"exit:7");
  ASSERT_TRUE(LaunchXray(state, api, binDir, L"C:\\x.json"));
  WaitPumping(api, state.xrayProcess, 10000);
  EXPECT_FALSE(IsRunning(api, state.xrayProcess));
  EXPECT_EQ(ExitCodeOf(api, state.xrayProcess), 7u);
  SetMode(L"wait");
  ASSERT_TRUE(LaunchTun2socks(state, api, binDir, L""));
  EXPECT_TRUE(IsRunning(api, state.tun2socksProcess));
  EXPECT_FALSE(IsRunning(api, kNoHandle));
}

TEST_F(WineControllerTest, TheCoresGetTheFixedEnvironmentAndNoneOfTheUsers) {
  // What the user's environment may hold to steer a core that runs with administrator rights.
  const std::vector<std::pair<const wchar_t*, const wchar_t*>> user = {
      {L"XRAY_LOCATION_CONFDIR", L"C:\\users\\evil"}, {L"XRAY_LOCATION_ASSET", L"C:\\users\\evil"},
      {L"V2RAY_LOCATION_ASSET", L"C:\\users\\evil"},  {L"GODEBUG", L"x509ignoreCN=0"},
      {L"HTTP_PROXY", L"http://proxy.invalid:3128"},  {L"VESK_KEEP", L"kept"},
  };
  for (const auto& [name, value] : user) ::SetEnvironmentVariableW(name, value);
  wchar_t path[8192];
  const DWORD pathLength = ::GetEnvironmentVariableW(L"PATH", path, 8192);
  ASSERT_GT(pathLength, 0u);
  ::SetEnvironmentVariableW(L"PATH", (L"C:\\users\\evil;" + std::wstring(path, pathLength)).c_str());
  SetMode(L"exit:0");
  ASSERT_TRUE(LaunchXray(state, api, binDir, L"C:\\x.json"));
  const auto record = WaitForRecord();
  ::SetEnvironmentVariableW(L"PATH", std::wstring(path, pathLength).c_str());
  for (const auto& [name, value] : user) ::SetEnvironmentVariableW(name, nullptr);

  // Wine adds its own WINE* variables to every process it starts and moves SystemDrive and SystemRoot to
  // the end; the block's order as the controller passes it is checked on the simulated machine.
  std::vector<std::string> entries;
  for (const std::string& line : record) {
    if (line.rfind("env=", 0) == 0 && line.rfind("env=WINE", 0) != 0) entries.push_back(line.substr(4));
  }
  std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return _stricmp(a.substr(0, a.find('=')).c_str(), b.substr(0, b.find('=')).c_str()) < 0;
  });
  const std::string system32 = WideToUtf8(api.GetSystemDirectoryW());
  const std::string windows = system32.substr(0, system32.find_last_of('\\'));
  const std::string temp = WideToUtf8(state.protectedFolder);
  EXPECT_EQ(entries, (std::vector<std::string>{"ComSpec=" + system32 + "\\cmd.exe", "NO_PROXY=*", "PATH=" + system32,
                                               "PATHEXT=.COM;.EXE;.BAT;.CMD", "SystemDrive=" + system32.substr(0, 2),
                                               "SystemRoot=" + windows, "TEMP=" + temp, "TMP=" + temp,
                                               "windir=" + windows}));
  for (const std::string& entry : entries) {
    EXPECT_EQ(entry.find("evil"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("kept"), std::string::npos) << entry;
  }
}

TEST_F(WineControllerTest, AProtectedFolderReadsBackOwnedByAdministratorsWithOnlySystemAndAdministrators) {
  const std::wstring programData = api.GetProgramDataFolder();
  ASSERT_FALSE(programData.empty());
  const std::wstring folder = programData + L"\\VeskVPN-protected-test";
  ::RemoveDirectoryW(folder.c_str());
  // Taken over as it is found: made by anyone earlier, with full control for everyone and inheritance on.
  // Whether that grant reads back tells whether this system keeps file DACLs at all (Wine 8 does not: it
  // answers one made up from the Unix mode bits).
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  bool everyoneReadsBack = false;
  {
    EXPLICIT_ACCESS_W everyone{};
    ::BuildExplicitAccessWithNameW(&everyone, const_cast<LPWSTR>(L"Everyone"), GENERIC_ALL, GRANT_ACCESS,
                                   SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    PACL acl = nullptr;
    ASSERT_EQ(::SetEntriesInAclW(1, &everyone, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    ::SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, acl, nullptr);
    ::LocalFree(acl);
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(world);
    ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, world, &size));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) == ERROR_SUCCESS && dacl != nullptr) {
      for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && ::EqualSid(&ace->SidStart, world) &&
            (ace->Mask == FILE_ALL_ACCESS || ace->Mask == GENERIC_ALL)) {
          everyoneReadsBack = true;
        }
      }
    }
    ::LocalFree(descriptor);
  }
  // Only under ProgramData; and the folder is made (or taken) whether or not its DACL can be read back.
  EXPECT_FALSE(api.CreateProtectedDirectory(scratch + L"\\protected"));
  EXPECT_FALSE(api.CreateProtectedDirectory(programData + L"\\..\\VeskVPN-outside"));
  if (!everyoneReadsBack) {
    EXPECT_TRUE(api.CreateProtectedDirectory(folder));
    ::RemoveDirectoryW(folder.c_str());
    EXPECT_TRUE(api.CreateProtectedDirectory(folder));
    EXPECT_NE(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    ::RemoveDirectoryW(folder.c_str());
    GTEST_SKIP() << "this system keeps no security descriptor on files (a DACL set is not read back); the "
                    "simulated machine covers the protection";
  }
  for (const wchar_t* step : {L"taken over", L"created"}) {
    SCOPED_TRACE(WideToUtf8(step));
    ASSERT_TRUE(api.CreateProtectedDirectory(folder));
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    BYTE system[SECURITY_MAX_SID_SIZE];
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(system);
    ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
    size = sizeof(admins);
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    EXPECT_TRUE(owner != nullptr && ::EqualSid(owner, admins));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inheritance from ProgramData is cut";
    ASSERT_NE(dacl, nullptr);
    std::vector<std::string> aces;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      const PSID sid = &ace->SidStart;
      LPSTR text = nullptr;
      const std::string other = ::ConvertSidToStringSidA(sid, &text) ? text : "?";
      ::LocalFree(text);
      const std::string who = ::EqualSid(sid, system) ? "SYSTEM" : ::EqualSid(sid, admins) ? "Administrators" : other;
      aces.push_back(who + " type=" + std::to_string(ace->Header.AceType) + " flags=" +
                     std::to_string(ace->Header.AceFlags) + " full=" + std::to_string(ace->Mask == FILE_ALL_ACCESS));
    }
    const std::string inherit = std::to_string(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(aces, (std::vector<std::string>{"SYSTEM type=0 flags=" + inherit + " full=1",
                                              "Administrators type=0 flags=" + inherit + " full=1"}));
    ::LocalFree(descriptor);
    ::RemoveDirectoryW(folder.c_str());
  }
}

TEST_F(WineControllerTest, SingBoxOutputFileIsEmptiedGetsTheHeaderThenTheChildsOutput) {
  const std::wstring log = scratch + L"\\veskvpn_singbox.log";
  {
    std::ofstream old(WideToUtf8(log));  // mingw's ofstream takes the narrow path
    old << "stale content of an earlier run\n";
  }
  SetMode(L"exit:0");
  ASSERT_TRUE(LaunchSingBox(state, api, binDir, L"C:\\s.json", log));
  EXPECT_NE(state.singboxLog, kNoHandle);
  WaitPumping(api, state.singboxProcess, 10000);
  StopAll(state, api);
  const std::string content = ReadWholeFile(log);
  const std::string header =
      "VeskVPN: sing-box stdout/stderr (native redirect; JSON log.output may duplicate)\r\n";
  ASSERT_GE(content.size(), header.size());
  EXPECT_EQ(content.substr(0, header.size()), header);
  EXPECT_EQ(content.substr(header.size()), "fake core stdout\r\nfake core stderr\r\n");
  EXPECT_TRUE(::DeleteFileW(log.c_str()));
}

TEST_F(WineControllerTest, MissingOutputFolderStartsSingBoxWithoutRedirection) {
  ASSERT_TRUE(LaunchSingBox(state, api, binDir, L"C:\\s.json", scratch + L"\\no such folder\\l.log"));
  EXPECT_EQ(state.singboxLog, kNoHandle);
  EXPECT_TRUE(IsRunning(api, state.singboxProcess));
}

TEST_F(WineControllerTest, StopAllTerminatesARunningCoreAndReleasesTheOutputFile) {
  const std::wstring log = scratch + L"\\running.log";
  ASSERT_TRUE(LaunchSingBox(state, api, binDir, L"C:\\s.json", log));
  ASSERT_TRUE(LaunchXray(state, api, binDir, L"C:\\x.json"));
  WaitForRecord();
  HANDLE watch = nullptr;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(state.singboxProcess),
                                ::GetCurrentProcess(), &watch, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
  EXPECT_TRUE(IsRunning(api, state.singboxProcess));
  StopAll(state, api);
  EXPECT_TRUE(state.IsIdle());
  // StopAll waited for the end: the process is gone, with exit code 0.
  EXPECT_EQ(::WaitForSingleObject(watch, 0), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(::GetExitCodeProcess(watch, &code));
  EXPECT_EQ(code, 0u);
  ::CloseHandle(watch);
  EXPECT_TRUE(::DeleteFileW(log.c_str())) << ::GetLastError();
}

TEST_F(WineControllerTest, StopAndRestartWithTheSameOutputFileManyTimes) {
  const std::wstring log = scratch + L"\\veskvpn_singbox.log";
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    StopAll(state, api);  // the start prologue
    ASSERT_TRUE(LaunchSingBox(state, api, binDir, L"C:\\s.json", log));
    EXPECT_NE(state.singboxLog, kNoHandle) << "output file could not be re-created";
    EXPECT_TRUE(IsRunning(api, state.singboxProcess));
  }
  StopAll(state, api);
  EXPECT_TRUE(::DeleteFileW(log.c_str()));
}

TEST_F(WineControllerTest, HiddenCommandsRunThroughSystem32sInterpreterWithQuotedProgramPaths) {
  // The form route.exe and netsh.exe are run in: a quoted full path first, quoted arguments after.
  const std::wstring out = scratch + L"\\hidden.txt";
  ::DeleteFileW(out.c_str());
  const std::wstring program = SystemProgram(api, L"cmd");
  ASSERT_EQ(program.rfind(L"\"", 0), 0u);
  EXPECT_NE(::GetFileAttributesW(program.substr(1, program.size() - 2).c_str()), INVALID_FILE_ATTRIBUTES);
  RunHiddenCommand(api, program + L" /d /c echo hidden> \"" + out + L"\"", 10000);
  EXPECT_EQ(ReadWholeFile(out).substr(0, 6), "hidden");
  // Anything but route and netsh is not run.
  ::DeleteFileW(out.c_str());
  RunHidden(api, L"echo hidden> \"" + out + L"\"");
  EXPECT_EQ(::GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WineControllerTest, PumpForWaitsAboutTheTimeAndDispatchesPostedMessages) {
  int dispatched = 0;
  AppMessageWindow window([&] { ++dispatched; });
  ASSERT_TRUE(window.valid());
  ASSERT_TRUE(window.Post());
  const auto start = std::chrono::steady_clock::now();
  PumpFor(api, 400);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(dispatched, 1);
  // One slice ends early on the posted message; the rest wait in full.
  EXPECT_GE(elapsed, 340);
  EXPECT_LT(elapsed, 5000);
  std::cout << "PumpFor(400) took " << elapsed << " ms under Wine\n";
}

// An animation's timer keeps the queue busy: every slice of a wait ends early on WM_TIMER. The waits
// still last what they were asked for, by the system's own tick count.
TEST_F(WineControllerTest, WaitsLastTheirLengthWhileATimerRuns) {
  int ticks = 0;
  AppMessageWindow window([] {}, [&] { ++ticks; });
  ASSERT_TRUE(window.valid());
  ASSERT_TRUE(window.StartTimer(10));
  SetMode(L"wait");
  ASSERT_TRUE(LaunchXray(state, api, binDir, L"C:\\x.json"));
  const struct {
    const char* name;
    std::function<void()> wait;
  } waits[] = {
      {"PumpFor(500)", [&] { PumpFor(api, 500); }},
      // The pause after the Xray launch, while the core runs.
      {"Xray pause", [&] { WaitPumping(api, state.xrayProcess, 500); }},
  };
  for (const auto& wait : waits) {
    SCOPED_TRACE(wait.name);
    ticks = 0;
    const ULONGLONG start = ::GetTickCount64();
    wait.wait();
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    EXPECT_GE(elapsed, 500u);
    EXPECT_GT(ticks, 5);  // the timer really ran
    std::cout << wait.name << " with a 10 ms timer took " << elapsed << " ms, " << ticks << " timer messages\n";
  }
}

// A WM_QUIT that arrives while the controller waits belongs to the host's loop: the wait does not
// swallow it, and posts it again as it ends.
TEST_F(WineControllerTest, AQuitPostedBeforeOrDuringAWaitIsThereForTheLoopAfterIt) {
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "posted during the wait" : "posted before the wait");
    int dispatched = 0;
    AppMessageWindow window([&] {
      ++dispatched;
      ::PostQuitMessage(7);
    });
    ASSERT_TRUE(window.valid());
    if (during) {
      ASSERT_TRUE(window.Post());
    } else {
      ::PostQuitMessage(7);
    }
    PumpFor(api, 200);
    EXPECT_EQ(dispatched, during ? 1 : 0);
    MSG msg{};
    bool quit = false;
    WPARAM code = 0;
    for (int i = 0; i < 100 && !quit && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (msg.message == WM_QUIT) {
        quit = true;
        code = msg.wParam;
      }
    }
    EXPECT_TRUE(quit);
    EXPECT_EQ(code, 7u);
  }
}

TEST_F(WineControllerTest, SystemProxyRoundTripInTheRegistry) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegDeleteValueW(key, L"ProxyEnable");
  ::RegDeleteValueW(key, L"ProxyServer");
  const std::wstring previous = L"intranet;<local>";
  ::RegSetValueExW(key, L"ProxyOverride", 0, REG_SZ, reinterpret_cast<const BYTE*>(previous.c_str()),
                   static_cast<DWORD>((previous.size() + 1) * sizeof(wchar_t)));
  const DWORD autoDetect = 1;
  ::RegSetValueExW(key, L"AutoDetect", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&autoDetect), 4);

  const auto text = [&](const wchar_t* name) -> std::wstring {
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return L"<absent>";
    return buffer;
  };
  const auto dword = [&](const wchar_t* name) -> long long {
    DWORD value = 0;
    DWORD size = 4;
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return -1;
    return value;
  };

  SetSystemProxy(state, api, 70000);
  EXPECT_EQ(dword(L"ProxyEnable"), 1);
  EXPECT_EQ(text(L"ProxyServer"), L"127.0.0.1:7890");
  EXPECT_EQ(dword(L"AutoDetect"), 0);
  EXPECT_EQ(text(L"ProxyOverride"), std::wstring(kProxyBypassList) + L";" + previous);
  EXPECT_TRUE(state.proxyApplied);

  StopAll(state, api);
  EXPECT_EQ(dword(L"ProxyEnable"), 0);  // did not exist before: comes back as 0
  EXPECT_EQ(text(L"ProxyServer"), L"<absent>");
  EXPECT_EQ(text(L"ProxyOverride"), previous);
  EXPECT_EQ(dword(L"AutoDetect"), 1);
  EXPECT_FALSE(state.proxyApplied);
  ::RegCloseKey(key);
}

TEST_F(WineControllerTest, AJournalLeftByACrashIsReplayedIntoTheRealRegistry) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring server = L"corp:3128";
  ::RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
  const DWORD enable = 1;
  ::RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), 4);
  const auto text = [&](const wchar_t* name) -> std::wstring {
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return L"<absent>";
    return buffer;
  };

  // The host "crashes" after the proxy change: its record is dropped without a teardown.
  {
    ControllerState crashed;
    crashed.protectedFolder = state.protectedFolder;
    SetSystemProxy(crashed, api, 2080);
    ASSERT_TRUE(LaunchXray(crashed, api, binDir, scratch + L"\\x.json"));
    EXPECT_EQ(text(L"ProxyServer"), L"127.0.0.1:2080");
    const std::wstring journal = JournalPath(crashed.protectedFolder);
    EXPECT_NE(::GetFileAttributesW(journal.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesW((journal + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    const Handle core = crashed.xrayProcess;
    // The next start of the host.
    const std::vector<std::string> log = ReplayJournal(api, crashed.protectedFolder, binDir);
    for (const std::string& line : log) std::cout << line << "\n";
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].rfind("journal: core xray (pid ", 0), 0u);
    EXPECT_EQ(log[1].substr(log[1].size() - 6), " ended");
    EXPECT_EQ(log[2], "journal: the user's proxy settings were restored");
    EXPECT_EQ(log[3], "journal: done");
    EXPECT_EQ(::WaitForSingleObject(reinterpret_cast<HANDLE>(core), 0), WAIT_OBJECT_0);
    EXPECT_EQ(::GetFileAttributesW(journal.c_str()), INVALID_FILE_ATTRIBUTES);
    ::CloseHandle(reinterpret_cast<HANDLE>(crashed.xrayProcess));
    ::CloseHandle(reinterpret_cast<HANDLE>(crashed.coreJob));
  }
  EXPECT_EQ(text(L"ProxyServer"), server);
  ::RegCloseKey(key);
}

// A planted journal names this very test program under the core's name, with its true id and creation
// time: the image is not bin\xray.exe, so it is left running (the test would end otherwise).
TEST_F(WineControllerTest, AJournalNamingAnotherProgramLeavesItRunning) {
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user));
  NetworkJournal planted;
  planted.cores = {{"xray", ::GetCurrentProcessId(),
                    (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime}};
  ASSERT_TRUE(WriteJournal(api, state.protectedFolder, planted));
  const std::vector<std::string> log = ReplayJournal(api, state.protectedFolder, binDir);
  for (const std::string& line : log) std::cout << line << "\n";
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "journal: core xray (pid " + std::to_string(::GetCurrentProcessId()) +
                        ") runs a program other than our xray.exe; left alone");
  EXPECT_EQ(log[2], "journal: done");
  EXPECT_EQ(::GetFileAttributesW(JournalPath(state.protectedFolder).c_str()), INVALID_FILE_ATTRIBUTES);
  // And our own core is recognised by its image as Windows reports it.
  SetMode(L"wait");
  ASSERT_TRUE(LaunchXray(state, api, binDir, L"C:\\x.json"));
  const Handle ours = api.OpenProcess(api.GetProcessId(state.xrayProcess));
  ASSERT_NE(ours, kNoHandle);
  EXPECT_TRUE(EqualsIgnoreCase(api.QueryFullProcessImageNameW(ours), binDir + L"\\xray.exe"))
      << WideToUtf8(api.QueryFullProcessImageNameW(ours));
  api.CloseHandle(ours);
}

TEST_F(WineControllerTest, AFileInAMissingFolderReadsAsMissing) {
  // Before the first start the journal's folder does not exist either: Windows then answers "path not
  // found", which is still "no journal", not an unreadable one.
  const std::wstring folder = scratch + L"\\fresh profile";
  ASSERT_EQ(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  std::string content = "left over";
  EXPECT_EQ(api.ReadWholeFile(folder + L"\\VeskVPN\\network-journal.txt", 1024, content), win::kErrorFileNotFound);
  EXPECT_EQ(content, "");
}

TEST_F(WineControllerTest, TheCoresEndWhenTheHostIsKilled) {
  const std::wstring pidFile = scratch + L"\\core-pid.txt";
  ::DeleteFileW(pidFile.c_str());
  ::SetEnvironmentVariableW(L"VESK_FAKE_HOST_PID_FILE", pidFile.c_str());
  std::wstring line = L"\"" + ProgramFolder(api) + L"\\fake_host.exe\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION host{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &host));
  ::SetEnvironmentVariableW(L"VESK_FAKE_HOST_PID_FILE", nullptr);
  ::CloseHandle(host.hThread);
  std::string pid;
  for (int i = 0; i < 250 && pid.empty(); ++i) {
    PumpFor(api, 40);
    pid = ReadWholeFile(pidFile);
  }
  ASSERT_FALSE(pid.empty()) << "the fake host never started its core";
  HANDLE core = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(pid));
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(::WaitForSingleObject(core, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // As a kill from the task manager does it: no code of the host runs any more.
  ASSERT_TRUE(::TerminateProcess(host.hProcess, 1));
  ::WaitForSingleObject(host.hProcess, 5000);
  ::CloseHandle(host.hProcess);
  EXPECT_EQ(::WaitForSingleObject(core, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  ::CloseHandle(core);
  ::DeleteFileW(pidFile.c_str());
}

// What Wine answers for the calls the tests above do not need; the report quotes this output.
TEST_F(WineControllerTest, WhatWineAnswersForTheNetworkCalls) {
  ForwardRow row;
  EXPECT_EQ(api.InitializeIpForwardEntry(row), api.HasRouteApi());
  if (!api.HasRouteApi()) {
    EXPECT_EQ(api.CreateIpForwardEntry2(row), win::kErrorProcNotFound);
    EXPECT_EQ(api.DeleteIpForwardEntry2(row), win::kErrorProcNotFound);
  }
  const auto adapter = FindTunnelAdapter(api);
  const auto counters = ReadTrafficCounters(api);
  if (!counters.found) {
    EXPECT_EQ(counters.rxBytes + counters.txBytes + counters.rxPackets + counters.txPackets, 0u);
  }
  std::vector<InterfaceRow> interfaces;
  const std::uint32_t ifTable = api.GetIfTable2(interfaces);
  std::vector<ForwardRow> routes;
  const std::uint32_t forwardTable = api.GetIpForwardTable2(routes);
  std::vector<ForwardRow> routes6;
  const std::uint32_t forwardTable6 = api.GetIpv6ForwardTable2(routes6);
  // Each table holds its own family only, as the leak guard and the replay read them.
  for (const ForwardRow& route : routes) EXPECT_TRUE(route.destinationIsIpv4 && route.nextHopIsIpv4);
  for (const ForwardRow& route : routes6) EXPECT_FALSE(route.destinationIsIpv4 || route.nextHopIsIpv4);
  std::uint32_t best = 0;
  const std::uint32_t bestRc = api.GetBestInterface({1, 1, 1, 1}, best);
  const std::wstring physical = FindPhysicalAlias(api);
  const auto gateway = FindGateway(api, physical);
  ::SetLastError(0);
  const bool notified = api.SendNotifyMessageW(win::kWmSettingChange, L"InternetSettings");
  const DWORD notifyError = ::GetLastError();
  ::SetLastError(0);
  const bool refreshed = api.InternetSetOptionW(win::kInternetOptionRefresh);
  const DWORD refreshError = ::GetLastError();
  std::cout << "route API entry points: " << (api.HasRouteApi() ? "present" : "missing") << "\n"
            << "GetIfTable2: rc=" << ifTable << " rows=" << interfaces.size() << "\n"
            << "GetIpForwardTable2: rc=" << forwardTable << " rows=" << routes.size() << "\n"
            << "GetIpForwardTable2(AF_INET6): rc=" << forwardTable6 << " rows=" << routes6.size() << "\n"
            << "GetBestInterface(1.1.1.1): rc=" << bestRc << " index=" << best << "\n"
            << "FindTunnelAdapter: " << (adapter ? "found" : "not found") << "\n"
            << "FindPhysicalAlias: '" << WideToUtf8(physical) << "'\n"
            << "FindGateway: " << (gateway ? WideToUtf8(*gateway) : std::string("none")) << "\n"
            << "ReadTrafficCounters: " << (counters.found ? "found" : "not found") << "\n"
            << "SendNotifyMessageW(HWND_BROADCAST): " << notified << " error=" << notifyError << "\n"
            << "InternetSetOptionW(37): " << refreshed << " error=" << refreshError << "\n";
}

}  // namespace
}  // namespace vesk::controller
