#include "host/controller/core_processes.h"
#include "host/controller/teardown_and_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/controller/protected_folder.h"
#include "host/controller/wide_text.h"

#include "tests/host/controller/simulated_machine_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

using CoreProcessesTest = SimulatedMachineTest;

TEST(CoreCommandLinesTest, QuoteTheProgramAndTheConfigurationPath) {
  const std::wstring bin = L"C:\\Program Files\\VeskVPN\\bin";
  EXPECT_EQ(ctl::SingBoxCommandLine(bin, L"C:\\Temp\\veskvpn_singbox.json"),
            L"\"C:\\Program Files\\VeskVPN\\bin\\sing-box.exe\" run -c \"C:\\Temp\\veskvpn_singbox.json\"");
  EXPECT_EQ(ctl::XrayCommandLine(bin, L"C:\\Temp\\veskvpn_xray_config.json"),
            L"\"C:\\Program Files\\VeskVPN\\bin\\xray.exe\" run -config \"C:\\Temp\\veskvpn_xray_config.json\"");
  EXPECT_EQ(ctl::Tun2socksCommandLine(bin, L"192.168.1.20"),
            L"\"C:\\Program Files\\VeskVPN\\bin\\tun2socks.exe\" -device tun://VeskVPN -proxy "
            L"socks5://192.168.1.20:10808 -mtu 1280 -tcp-auto-tuning");
  EXPECT_EQ(ctl::Tun2socksCommandLine(bin, L""),
            L"\"C:\\Program Files\\VeskVPN\\bin\\tun2socks.exe\" -device tun://VeskVPN -proxy "
            L"socks5://127.0.0.1:10808 -mtu 1280 -tcp-auto-tuning");
  EXPECT_EQ(ctl::Tun2socksCommandLine(bin, L"192.168.1.20", {L"User01", L"Pass02"}),
            L"\"C:\\Program Files\\VeskVPN\\bin\\tun2socks.exe\" -device tun://VeskVPN -proxy "
            L"socks5://User01:Pass02@192.168.1.20:10808 -mtu 1280 -tcp-auto-tuning");
}

struct RefusedTun2socks {
  const wchar_t* host;
  const wchar_t* user;
  const wchar_t* password;
};

class Tun2socksRefusalTest : public ::testing::TestWithParam<RefusedTun2socks> {};

TEST_P(Tun2socksRefusalTest, HostsAndCredentialsThatCouldChangeTheCommandAreRefused) {
  const auto& c = GetParam();
  EXPECT_FALSE(ctl::Tun2socksCommandLine(L"C:\\bin", c.host, {c.user, c.password}).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Values, Tun2socksRefusalTest,
    ::testing::Values(RefusedTun2socks{L"10.0.0.5\"", L"", L""}, RefusedTun2socks{L"10.0.0.5 -x", L"", L""},
                      RefusedTun2socks{L"host&calc", L"", L""}, RefusedTun2socks{L"1.2.3.4/x", L"", L""},
                      RefusedTun2socks{L"127.0.0.1", L"user", L""}, RefusedTun2socks{L"127.0.0.1", L"", L"pass"},
                      RefusedTun2socks{L"127.0.0.1", L"us:er", L"pass"},
                      RefusedTun2socks{L"127.0.0.1", L"user", L"p@ss"},
                      RefusedTun2socks{L"127.0.0.1", L"user", L"pa ss"},
                      // Dotted numbers that are no canonical address: the resolver would read them as one.
                      RefusedTun2socks{L"010.0.0.1", L"", L""}, RefusedTun2socks{L"1.2.3", L"", L""},
                      RefusedTun2socks{L"999.1.1.1", L"", L""}, RefusedTun2socks{L"0x7f", L"", L""},
                      RefusedTun2socks{L"0x7f.1", L"", L""}, RefusedTun2socks{L"gw.", L"", L""}));

TEST(CoreCommandLinesTest, AHostNameIsKeptAsItIs) {
  const auto line = ctl::Tun2socksCommandLine(L"C:\\bin", L"gw-1.home.lan");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(L" -proxy socks5://gw-1.home.lan:10808 "), std::wstring::npos);
}

TEST_F(CoreProcessesTest, ProgramFolderCutsAtTheLastSeparator) {
  EXPECT_EQ(ctl::ProgramFolder(sim), L"C:\\Program Files\\VeskVPN");
  EXPECT_EQ(ctl::BinDir(sim), kBinDir);
  sim.modulePath = L"C:\\Apps/VeskVPN/veskvpn_app.exe";
  EXPECT_EQ(ctl::ProgramFolder(sim), L"C:\\Apps/VeskVPN");
  sim.modulePath = L"veskvpn_app.exe";
  EXPECT_EQ(ctl::ProgramFolder(sim), L"");
  sim.failingCalls.insert("GetModuleFileNameW");
  EXPECT_EQ(ctl::ProgramFolder(sim), L"");
  EXPECT_EQ(ctl::BinDir(sim), L"\\bin");
}

TEST_F(CoreProcessesTest, BinFileExistsOnlyForFiles) {
  sim.files[kBinDir + L"\\sing-box.exe"] = "";
  sim.folders.insert(kBinDir + L"\\wintun.dll");
  EXPECT_TRUE(ctl::BinFileExists(sim, L"sing-box.exe"));
  EXPECT_FALSE(ctl::BinFileExists(sim, L"wintun.dll"));
  EXPECT_FALSE(ctl::BinFileExists(sim, L"xray.exe"));
}

TEST_F(CoreProcessesTest, SingBoxWithOutputFileGetsTheRedirectedHandlesAndTheHeader) {
  const std::wstring log = L"C:\\Users\\u\\Temp\\veskvpn_singbox.log";
  sim.files[log] = "old content that must go";
  ASSERT_TRUE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\Users\\u\\Temp\\veskvpn_singbox.json", log));

  ASSERT_EQ(sim.launches.size(), 1u);
  const SimLaunch& launch = sim.launches[0];
  EXPECT_EQ(launch.startupInfo.flags, 0x101u);
  EXPECT_EQ(launch.startupInfo.showWindow, win::kSwHide);
  EXPECT_TRUE(launch.inheritHandles);
  EXPECT_EQ(launch.creationFlags, win::kCreateNoWindow | win::kCreateUnicodeEnvironment | win::kCreateSuspended);
  EXPECT_EQ(launch.currentDirectory, kBinDir);
  EXPECT_EQ(launch.startupInfo.stdOutput, state.singboxLog);
  EXPECT_EQ(launch.startupInfo.stdError, state.singboxLog);
  EXPECT_NE(launch.startupInfo.stdInput, ctl::kNoHandle);
  EXPECT_FALSE(sim.IsHandleOpen(launch.startupInfo.stdInput));  // NUL closed after creation
  EXPECT_EQ(launch.environment, ctl::BuildChildEnvironment(sim, state.protectedFolder));

  EXPECT_EQ(sim.files[log], "VeskVPN: sing-box stdout/stderr (native redirect; JSON log.output may duplicate)\r\n");
  EXPECT_EQ(sim.files[log].size(), 82u);
  EXPECT_EQ(state.singboxProcess, launch.process);
  // Held: the process, the output file and the cores' job. The thread handle was closed.
  EXPECT_EQ(sim.OpenHandleCount(), 3u);
  EXPECT_NE(std::find(sim.calls.begin(), sim.calls.end(),
                      "CreateFileW NUL access=2147483648 share=3 disposition=3 inheritable=1"),
            sim.calls.end());
}

TEST_F(CoreProcessesTest, SingBoxStartsWithoutRedirectionWhenTheOutputFileCannotBeOpened) {
  for (const bool nulFails : {false, true}) {
    SCOPED_TRACE(nulFails);
    SimulatedWindows machine;
    ctl::ControllerState record;
    record.protectedFolder = ctl::InProcessControllerFolder(machine);
    std::wstring log = L"C:\\No\\Such\\Folder\\veskvpn_singbox.log";
    if (nulFails) {
      log = L"C:\\Users\\u\\Temp\\veskvpn_singbox.log";
      machine.failingCalls.insert("CreateFileW NUL");
    }
    ASSERT_TRUE(ctl::LaunchSingBox(record, machine, kBinDir, L"C:\\c.json", log));
    EXPECT_EQ(machine.launches[0].startupInfo.flags, win::kStartfUseShowWindow);
    EXPECT_FALSE(machine.launches[0].inheritHandles);
    EXPECT_EQ(record.singboxLog, ctl::kNoHandle);
    EXPECT_EQ(machine.OpenHandleCount(), 2u);  // only the process and the cores' job
  }
}

TEST_F(CoreProcessesTest, FailedSingBoxCreationClosesBothHandlesAndKeepsTheFields) {
  const std::wstring log = L"C:\\Users\\u\\Temp\\veskvpn_singbox.log";
  ASSERT_TRUE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\c.json", log));
  const ctl::TunnelRecord before = state;
  sim.Script(L"sing-box.exe", {.failCreate = true});
  EXPECT_FALSE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\c.json", log));
  EXPECT_EQ(state.singboxProcess, before.singboxProcess);
  EXPECT_EQ(state.singboxLog, before.singboxLog);
  EXPECT_EQ(sim.OpenHandleCount(), 3u);
  EXPECT_EQ(sim.badCloses, 0);
}

TEST_F(CoreProcessesTest, TheOutputFileIsRecreatedOnlyOnceTheOldCoreAndHandleLetGoOfIt) {
  const std::wstring log = L"C:\\Users\\u\\Temp\\veskvpn_singbox.log";
  const std::string header(ctl::kSingBoxOutputHeader);
  ASSERT_TRUE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\c.json", log));
  sim.files[log] += "first run\r\n";
  const ctl::Handle first = state.singboxLog;

  // While the first core runs and our handle is open, Windows refuses a second writer: the new core
  // starts without redirection, and the old file is left alone.
  ctl::Handle firstCore = state.singboxProcess;
  ASSERT_TRUE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\c.json", log));
  EXPECT_FALSE(sim.launches.back().inheritHandles);
  EXPECT_EQ(state.singboxLog, first);
  EXPECT_EQ(sim.files[log], header + "first run\r\n");
  ctl::StopCore(sim, state.singboxProcess);
  ctl::StopCore(sim, firstCore);

  // After the teardown's stop and close, a new start gets a fresh file with one header.
  sim.CloseHandle(state.singboxLog);
  state.singboxLog = ctl::kNoHandle;
  ASSERT_TRUE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\c.json", log));
  EXPECT_TRUE(sim.launches.back().inheritHandles);
  EXPECT_FALSE(sim.IsHandleOpen(first));
  EXPECT_TRUE(sim.IsHandleOpen(state.singboxLog));
  EXPECT_EQ(sim.files[log], header);
}

TEST_F(CoreProcessesTest, ACoreThatWillNotEndKeepsItsInheritedOutputFileOpen) {
  const std::wstring log = L"C:\\Users\\u\\Temp\\veskvpn_singbox.log";
  sim.Script(L"sing-box.exe", {.endsAfterTerminateMs = kNever});
  ASSERT_TRUE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\c.json", log));
  const ctl::Handle stuck = state.singboxProcess;
  ctl::StopAll(state, sim);
  EXPECT_FALSE(sim.HasEnded(stuck));
  // Our handle is closed, the core's inherited copy is not.
  EXPECT_EQ(sim.CreateFileW(log, win::kGenericWrite, win::kFileShareRead, win::kCreateAlways, false), ctl::kNoHandle);
  const ctl::Handle reader = sim.CreateFileW(log, win::kGenericRead, win::kFileShareRead | win::kFileShareWrite,
                                             win::kOpenExisting, false);
  EXPECT_NE(reader, ctl::kNoHandle);
  sim.CloseHandle(reader);
}

TEST_F(CoreProcessesTest, LaunchesThatFailLeaveTheirFieldsAlone) {
  sim.Script(L"xray.exe", {.failCreate = true});
  sim.Script(L"tun2socks.exe", {.failCreate = true});
  EXPECT_FALSE(ctl::LaunchXray(state, sim, kBinDir, L"C:\\x.json"));
  EXPECT_FALSE(ctl::LaunchTun2socks(state, sim, kBinDir, L""));
  EXPECT_FALSE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\a\"b.json", L""));
  EXPECT_FALSE(ctl::LaunchXray(state, sim, kBinDir, L"C:\\Temp\\"));
  EXPECT_FALSE(ctl::LaunchTun2socks(state, sim, kBinDir, L"10.0.0.5\""));
  EXPECT_EQ(sim.launches.size(), 2u);  // the refused ones never reach CreateProcessW
  ExpectIdle();
}

TEST_F(CoreProcessesTest, XrayAndTun2socksStartHiddenWithTheirEnvironmentAndNoInheritance) {
  ASSERT_TRUE(ctl::LaunchXray(state, sim, kBinDir, L"C:\\x.json"));
  ASSERT_TRUE(ctl::LaunchTun2socks(state, sim, kBinDir, L"192.168.1.20"));
  ASSERT_TRUE(ctl::LaunchTun2socks(state, sim, kBinDir, L"192.168.1.20", {L"a1", L"b2"}));
  for (const SimLaunch& launch : sim.launches) {
    EXPECT_FALSE(launch.inheritHandles);
    EXPECT_EQ(launch.startupInfo.flags, win::kStartfUseShowWindow);
    EXPECT_EQ(launch.currentDirectory, kBinDir);
    EXPECT_TRUE(launch.environment.has_value());
  }
  EXPECT_EQ(state.xrayProcess, sim.launches[0].process);
  EXPECT_EQ(state.tun2socksProcess, sim.launches[2].process);
  EXPECT_NE(sim.launches[2].commandLine.find(L" -proxy socks5://a1:b2@192.168.1.20:10808 "), std::wstring::npos);
  EXPECT_NE(sim.launches[1].commandLine.find(L" -proxy socks5://192.168.1.20:10808 "), std::wstring::npos);
}

// The block a core gets, entry by entry, in its order.
std::vector<std::wstring> EnvironmentEntries(const std::wstring& block) {
  std::vector<std::wstring> entries;
  std::size_t pos = 0;
  while (pos < block.size() && block[pos] != L'\0') {
    const std::size_t end = block.find(L'\0', pos);
    entries.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  EXPECT_EQ(pos + 1, block.size()) << "one NUL more ends the block, and nothing follows it";
  return entries;
}

// What the elevated cores must not inherit from the user: each of these would steer a core (its
// configuration folder, its asset folder, the Go runtime, a proxy, a program found first on PATH).
const std::vector<std::wstring> kUserEnvironment = {
    L"=C:=C:\\Users\\u",
    L"XRAY_LOCATION_CONFDIR=C:\\Users\\u\\evil",
    L"XRAY_LOCATION_ASSET=C:\\Users\\u\\evil",
    L"xray_location_config=C:\\Users\\u\\evil.json",
    L"V2RAY_LOCATION_ASSET=C:\\Users\\u\\evil",
    L"V2RAY_CONF_GEOLOADER=memconservative",
    L"GODEBUG=x509ignoreCN=0",
    L"GOTRACEBACK=crash",
    L"ENABLE_DEPRECATED_WILDCARD=1",
    L"HTTP_PROXY=http://corp:3128",
    L"https_proxy=http://corp:3128",
    L"NO_PROXY=corp",
    L"PATH=C:\\Users\\u\\bin;C:\\Windows\\system32",
    L"TEMP=C:\\Users\\u\\Temp",
    L"SystemRoot=D:\\Fake",
    L"USERPROFILE=C:\\Users\\u",
};

const std::vector<std::wstring> kFixedEnvironment = {
    L"ComSpec=C:\\Windows\\system32\\cmd.exe",
    L"NO_PROXY=*",
    L"PATH=C:\\Windows\\system32",
    L"PATHEXT=.COM;.EXE;.BAT;.CMD",
    L"SystemDrive=C:",
    L"SystemRoot=C:\\Windows",
    L"TEMP=C:\\ProgramData\\VeskVPN\\S-1-5-21-1004336348-1177238915-682003330-1001",
    L"TMP=C:\\ProgramData\\VeskVPN\\S-1-5-21-1004336348-1177238915-682003330-1001",
    L"windir=C:\\Windows",
};

TEST_F(CoreProcessesTest, EveryCoreGetsTheFixedEnvironmentAndNothingOfTheUsers) {
  sim.environment = kUserEnvironment;
  sim.files[kBinDir + L"\\xray.exe"] = "";
  ASSERT_TRUE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\s.json", L""));
  ASSERT_TRUE(ctl::LaunchXray(state, sim, kBinDir, L"C:\\x.json"));
  ASSERT_TRUE(ctl::LaunchTun2socks(state, sim, kBinDir, L""));
  ASSERT_TRUE(ctl::RunForOutput(state, sim, kBinDir + L"\\xray.exe", L"version", kBinDir, 1000, 100));
  ASSERT_EQ(sim.launches.size(), 4u);
  for (const SimLaunch& launch : sim.launches) {
    SCOPED_TRACE(ctl::WideToUtf8(launch.rawCommandLine));
    ASSERT_TRUE(launch.environment);
    EXPECT_EQ(EnvironmentEntries(*launch.environment), kFixedEnvironment);
    EXPECT_NE(launch.creationFlags & win::kCreateUnicodeEnvironment, 0u);
  }
}

TEST(CoreEnvironmentTest, ComesFromTheSystemFolderAloneAndIsSortedAsWindowsRequires) {
  struct Case {
    const char* name;
    std::wstring systemDirectory;
    std::wstring tempFolder;
    std::vector<std::wstring> expected;
  };
  const std::vector<Case> cases = {
      {"another drive and letter case", L"D:\\WINNT\\System32", L"D:\\ProgramData\\VeskVPN",
       {L"ComSpec=D:\\WINNT\\System32\\cmd.exe", L"NO_PROXY=*", L"PATH=D:\\WINNT\\System32",
        L"PATHEXT=.COM;.EXE;.BAT;.CMD", L"SystemDrive=D:", L"SystemRoot=D:\\WINNT", L"TEMP=D:\\ProgramData\\VeskVPN",
        L"TMP=D:\\ProgramData\\VeskVPN", L"windir=D:\\WINNT"}},
      // Unknown values are left out rather than guessed; the proxy switch is always there.
      {"no system folder, no controller folder", L"", L"", {L"NO_PROXY=*"}},
      {"a system folder that is no drive path", L"\\\\server\\share\\system32", L"C:\\ProgramData\\VeskVPN",
       {L"NO_PROXY=*", L"TEMP=C:\\ProgramData\\VeskVPN", L"TMP=C:\\ProgramData\\VeskVPN"}},
      {"a system folder at a drive's root", L"C:\\system32", L"", {L"NO_PROXY=*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedWindows machine;
    machine.systemDirectory = c.systemDirectory;
    if (c.systemDirectory.empty()) machine.failingCalls.insert("GetSystemDirectoryW");
    machine.environment = kUserEnvironment;
    EXPECT_EQ(EnvironmentEntries(ctl::BuildChildEnvironment(machine, c.tempFolder)), c.expected);
  }
}

TEST_F(CoreProcessesTest, CoresJoinTheJobBeforeTheyRunAndEndWithTheHost) {
  ASSERT_TRUE(ctl::LaunchXray(state, sim, kBinDir, L"C:\\x.json"));
  ASSERT_TRUE(ctl::LaunchTun2socks(state, sim, kBinDir, L""));
  const std::vector<std::string> order = {"CreateProcessW", "CreateKillOnCloseJob", "AssignProcessToJobObject",
                                          "ResumeThread"};
  std::vector<std::string> seen;
  std::copy_if(sim.calls.begin(), sim.calls.end(), std::back_inserter(seen),
               [&](const std::string& call) { return std::find(order.begin(), order.end(), call) != order.end(); });
  EXPECT_EQ(seen, (std::vector<std::string>{"CreateProcessW", "CreateKillOnCloseJob", "AssignProcessToJobObject",
                                            "ResumeThread", "CreateProcessW", "AssignProcessToJobObject",
                                            "ResumeThread"}));
  for (const SimLaunch& launch : sim.launches) EXPECT_TRUE(launch.creationFlags & win::kCreateSuspended);
  // A crash or a kill from the task manager: the job's last handle closes and the cores end with it.
  const ctl::Handle xray = state.xrayProcess;
  const ctl::Handle tun2socks = state.tun2socksProcess;
  sim.EndHost();
  EXPECT_TRUE(sim.HasEnded(xray));
  EXPECT_TRUE(sim.HasEnded(tun2socks));
}

TEST_F(CoreProcessesTest, IsRunningAndExitCode) {
  EXPECT_FALSE(ctl::IsRunning(sim, ctl::kNoHandle));
  EXPECT_EQ(ctl::ExitCodeOf(sim, ctl::kNoHandle), 0u);
  sim.Script(L"xray.exe", {.exitCode = 1, .exitAfterPolls = 2});
  ASSERT_TRUE(ctl::LaunchXray(state, sim, kBinDir, L"C:\\x.json"));
  EXPECT_TRUE(ctl::IsRunning(sim, state.xrayProcess));
  EXPECT_FALSE(ctl::IsRunning(sim, state.xrayProcess));
  EXPECT_EQ(ctl::ExitCodeOf(sim, state.xrayProcess), 1u);
  // A process that really ended with 259 still counts as running.
  sim.Script(L"tun2socks.exe", {.runMs = 0, .exitCode = 259});
  ASSERT_TRUE(ctl::LaunchTun2socks(state, sim, kBinDir, L""));
  EXPECT_TRUE(ctl::IsRunning(sim, state.tun2socksProcess));
}

TEST_F(CoreProcessesTest, RunHiddenRunsTheInterpreterHiddenAndAbandonsAHangingCommandAfterTwentySeconds) {
  sim.Script(L"route delete 9.9.9.9", {.runMs = kNever});
  ctl::RunHidden(sim, L"route add 1.2.3.4 mask 255.255.255.255 192.168.1.1");
  ctl::RunHidden(sim, L"route delete 9.9.9.9");
  // Only the two system programs it knows.
  ctl::RunHidden(sim, L"calc.exe");
  ctl::RunHidden(sim, L"routex add");
  ASSERT_EQ(sim.launches.size(), 2u);
  EXPECT_EQ(sim.launches[0].commandLine, L"cmd.exe /c route add 1.2.3.4 mask 255.255.255.255 192.168.1.1");
  EXPECT_EQ(sim.launches[0].rawCommandLine,
            L"\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\"C:\\Windows\\system32\\route.exe\" add 1.2.3.4 mask "
            L"255.255.255.255 192.168.1.1\"");
  EXPECT_EQ(sim.launches[0].applicationName, L"C:\\Windows\\system32\\cmd.exe");
  for (const SimLaunch& launch : sim.launches) {
    EXPECT_FALSE(launch.inheritHandles);
    EXPECT_EQ(launch.creationFlags, win::kCreateNoWindow);
    EXPECT_FALSE(launch.environment.has_value());
    EXPECT_FALSE(launch.currentDirectory.has_value());
    EXPECT_EQ(launch.startupInfo.flags, win::kStartfUseShowWindow);
    EXPECT_EQ(launch.startupInfo.showWindow, win::kSwHide);
  }
  EXPECT_EQ(sim.nowMs, kCommandRunMs + 20000u);
  EXPECT_FALSE(sim.HasEnded(sim.launches[1].process));
  EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "TerminateProcess"), 0);
  EXPECT_EQ(sim.OpenHandleCount(), 0u);

  sim.failingCalls.insert("CreateProcessW");
  ctl::RunHidden(sim, L"route print");  // silent
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace vesk::testing
