// Proxy mode over the simulated machine: the core found by its version, started alone, its HTTP port
// waited for, the user's proxy setting pointed at it and put back, and nothing else touched.

#include "host/controller/proxy_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
#include "host/controller/system_proxy.h"
#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

const std::string kXrayVersion =
    "Xray 1.8.24 (Xray, Penetrates Everything.) 7ac2bc3 (go1.22.5 windows/amd64)\nA unified platform for "
    "anti-censorship.\n";
const std::string kSingBoxVersion = "sing-box version 1.10.1\n\nEnvironment: go1.23.1 windows/amd64\n";
const std::string kV2RayVersion =
    "V2Ray 4.34.0 (V2Fly, a community-driven edition of V2Ray.) Custom (go1.15.9 windows/amd64)\n";
constexpr std::uint16_t kHttpPort = 18080;
constexpr std::uint16_t kSocksPort = 11080;

struct HostCrash {};

class ProxyModeTest : public VpnChannelTest {
 protected:
  void SetUp() override {
    VpnChannelTest::SetUp();
    // The user's own proxy, which the controller must put back exactly.
    sim.SetRegistryText(L"ProxyServer", L"corp:3128");
    sim.SetRegistryText(L"ProxyOverride", L"intranet");
    sim.SetRegistryDword(L"ProxyEnable", 1);
    initialRegistry = sim.internetSettings;
  }

  std::wstring Bin(const std::wstring& program) const { return kBinDir + L"\\" + program; }

  // `"<bin>\program" version` prints `text` and ends after 30 ms (unless the script says otherwise).
  void Version(const std::wstring& program, std::string text, ProcessScript script = {.runMs = 30}) {
    script.output = std::move(text);
    sim.Script(program + L"\" version", std::move(script));
  }
  // The core started with the document listens on the HTTP port from the given check on.
  void CoreListens(const std::wstring& program, int afterChecks = 3) {
    sim.Script(program + L"\" run", {.listensOn = kHttpPort, .listensAfterChecks = afterChecks});
  }

  EncodableMap ProxyArguments(const std::string& core = "xray") const {
    return {{"configPath", kXrayConfig},
            {"connectionMode", "proxy"},
            {"proxyCore", core},
            {"httpProxyPort", std::int32_t{kHttpPort}},
            {"socksProxyPort", std::int32_t{kSocksPort}},
            {"statsPort", std::int32_t{0}},
            {"statsSecret", ""},
            {"applySystemProxy", true},
            {"systemMixedPort", std::int32_t{kHttpPort}}};
  }

  static MethodReply ProxyConnected(const std::string& desktopProxy = "windows") {
    return MethodReply::success(EncodableMap{{"connected", true},
                                             {"proxyAddress", "127.0.0.1:18080"},
                                             {"socksAddress", "127.0.0.1:11080"},
                                             {"desktopProxy", desktopProxy}});
  }

  void ExpectMachineAsFound() {
    ExpectNothingLeft();
    EXPECT_EQ(sim.files.count(kJournal), 0u);
  }

  // Proxy mode never touches the network: no command, no route, no adapter, no tun2socks.
  void ExpectNetworkUntouched() {
    EXPECT_TRUE(sim.HiddenCommands().empty());
    EXPECT_TRUE(sim.createdForwardRows.empty());
    EXPECT_EQ(sim.routes, initialRoutes);
    EXPECT_EQ(sim.interfaces.size(), 1u);
    for (const std::wstring& line : sim.CommandLines()) {
      EXPECT_EQ(line.find(L"tun2socks"), std::wstring::npos) << ctl::WideToUtf8(line);
    }
  }

  std::wstring ProxyOverrideWhileConnected() const { return std::wstring(ctl::kProxyBypassList) + L";intranet"; }

  // The host process is gone; a new one starts with an empty record and replays the journal.
  std::vector<std::string> CrashAndRestart() {
    sim.beforeMove = nullptr;
    sim.EndHost();
    state = {};
    return ctl::ReplayJournal(sim, kControllerFolder, kBinDir);
  }
};

TEST_F(ProxyModeTest, TheCoreRunsAloneTheUsersProxyPointsAtItAndStopPutsEverythingBack) {
  Version(L"xray.exe", kXrayVersion);
  CoreListens(L"xray.exe");
  // What the journal held and what the registry said at each journal write.
  struct Write {
    ctl::NetworkJournal journal;
    std::optional<std::wstring> proxyServer;
  };
  std::vector<Write> writes;
  sim.beforeMove = [&](const std::wstring& from, const std::wstring& to) {
    if (to == kJournal) writes.push_back({*ctl::ParseJournal(sim.files.at(from)), sim.RegistryText(L"ProxyServer")});
  };

  ASSERT_EQ(Call("startVpn", ProxyArguments()), ProxyConnected());

  const std::wstring xray = L"\"" + Bin(L"xray.exe") + L"\"";
  EXPECT_EQ(sim.CoreCommandLines(), (std::vector<std::wstring>{
                                        xray + L" version",
                                        xray + L" run -config \"" + RunningDocument() + L"\""}));
  EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "LoopbackPortAccepts 18080"), 3);
  ExpectNetworkUntouched();
  EXPECT_EQ(sim.RegistryDword(L"ProxyEnable"), 1u);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:18080");
  EXPECT_EQ(sim.RegistryText(L"ProxyOverride"), ProxyOverrideWhileConnected());
  EXPECT_EQ(sim.RegistryDword(L"AutoDetect"), 0u);
  // The core first, then the user's values, each written down while the registry still held them.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].journal.cores.size(), 1u);
  EXPECT_EQ(writes[0].journal.cores[0].name, "xray");
  EXPECT_FALSE(writes[0].journal.proxy);
  EXPECT_EQ(writes[1].journal.cores, writes[0].journal.cores);
  EXPECT_EQ(writes[1].journal.proxy, (ctl::NetworkJournal::SavedProxy{1, L"corp:3128", L"intranet", 0}));
  EXPECT_TRUE(writes[1].journal.routes.empty());
  EXPECT_TRUE(writes[1].journal.dnsAliases.empty());
  for (const Write& write : writes) EXPECT_EQ(write.proxyServer, L"corp:3128");

  const MethodReply counters = Call("getVpnTrafficStats");
  EXPECT_EQ(counters, MethodReply::success(EncodableMap{{"rxBytes", std::int64_t{0}},
                                                        {"txBytes", std::int64_t{0}},
                                                        {"rxPackets", std::int64_t{0}},
                                                        {"txPackets", std::int64_t{0}},
                                                        {"countersAvailable", false}}));

  // The window's file was taken in at the start; the copy the core ran goes with the stop.
  EXPECT_EQ(sim.files.count(ctl::Utf8ToWide(kXrayConfig)), 0u);
  const std::wstring running = RunningDocument();
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ExpectMachineAsFound();
  EXPECT_EQ(sim.files.count(running), 0u);
  ExpectNetworkUntouched();
}

TEST_F(ProxyModeTest, SingBoxIsStartedWithItsOwnCommandLineAndNeedsNoWintun) {
  sim.files.erase(Bin(L"xray.exe"));
  sim.files.erase(Bin(L"wintun.dll"));
  Version(L"sing-box.exe", kSingBoxVersion);
  CoreListens(L"sing-box.exe", 1);
  EncodableMap arguments = ProxyArguments("sing-box");
  arguments["configPath"] = kSingBoxConfig;
  // A 64-bit port is taken whole.
  arguments["socksProxyPort"] = std::int64_t{kSocksPort};
  ASSERT_EQ(Call("startVpn", arguments), ProxyConnected());
  EXPECT_EQ(sim.CoreCommandLines().back(),
            L"\"" + Bin(L"sing-box.exe") + L"\" run -c \"" + RunningDocument() + L"\"");
  EXPECT_NE(state.singboxProcess, ctl::kNoHandle);
  ExpectNetworkUntouched();
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ExpectMachineAsFound();
}

TEST_F(ProxyModeTest, ACoreThatEndsWhileConnectedIsReportedOnceUnderItsVersionsName) {
  // The xray.exe that is V2Ray under another name.
  Version(L"xray.exe", kV2RayVersion);
  // It ends at the first look after the start.
  sim.Script(L"xray.exe\" run", {.exitCode = 3, .exitAfterPolls = 2, .listensOn = kHttpPort});
  ASSERT_EQ(Call("startVpn", ProxyArguments("v2ray")), ProxyConnected());
  EXPECT_EQ(Call("getVpnTrafficStats"),
            MethodReply::success(EncodableMap{{"rxBytes", std::int64_t{0}},
                                              {"txBytes", std::int64_t{0}},
                                              {"rxPackets", std::int64_t{0}},
                                              {"txPackets", std::int64_t{0}},
                                              {"connected", false},
                                              {"vpnErrorCode", "core_exited"},
                                              {"vpnErrorDetail", "v2ray exit=3"}}));
  ExpectMachineAsFound();
  EXPECT_EQ(Call("getVpnTrafficStats"), MethodReply::success(EncodableMap{{"rxBytes", std::int64_t{0}},
                                                                         {"txBytes", std::int64_t{0}},
                                                                         {"rxPackets", std::int64_t{0}},
                                                                         {"txPackets", std::int64_t{0}}}));
}

TEST_F(ProxyModeTest, WithoutTheSystemProxyOrItsKeyTheCoreRunsAndTheAnswerSaysNone) {
  for (const bool keyMissing : {false, true}) {
    SCOPED_TRACE(keyMissing ? "no Internet Settings key" : "applySystemProxy false");
    FreshMachine();
    Version(L"xray.exe", kXrayVersion);
    CoreListens(L"xray.exe");
    EncodableMap arguments = ProxyArguments();
    if (keyMissing) {
      sim.internetSettingsKeyExists = false;
    } else {
      arguments["applySystemProxy"] = false;
    }
    ASSERT_EQ(Call("startVpn", arguments), ProxyConnected("none"));
    EXPECT_EQ(sim.registryWrites, 0);
    EXPECT_FALSE(sim.HasEnded(state.xrayProcess));
    EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
    ExpectMachineAsFound();
  }
}

struct FailedStart {
  const char* name;
  std::function<void(EncodableMap&)> arrange;
  MethodReply reply;
  std::size_t coresCreated;  // version runs included
};

TEST_F(ProxyModeTest, EveryFailureLeavesTheMachineAndTheRegistryAsFound) {
  const std::vector<FailedStart> cases = {
      {"no core in bin",
       [this](EncodableMap&) {
         sim.files.erase(Bin(L"xray.exe"));
         sim.files.erase(Bin(L"sing-box.exe"));
       },
       Failure("proxy_core_missing"), 0},
      {"another core than the document's",
       [this](EncodableMap& a) {
         Version(L"xray.exe", kXrayVersion);
         a["proxyCore"] = "sing-box";
       },
       Failure("proxy_core_changed", "xray"), 1},
      {"the core cannot be started",
       [this](EncodableMap&) {
         Version(L"xray.exe", kXrayVersion);
         sim.Script(L"xray.exe\" run", {.failCreate = true});
       },
       Failure("proxy_core_missing"), 1},
      {"the core ends before its port opens",
       [this](EncodableMap&) {
         Version(L"xray.exe", kXrayVersion);
         sim.Script(L"xray.exe\" run",
                    {.exitCode = 23, .exitAfterPolls = 4, .listensOn = kHttpPort, .listensAfterChecks = 10});
       },
       Failure("proxy_core_exited", "xray exit=23"), 2},
      {"the port never opens",
       [this](EncodableMap&) {
         Version(L"xray.exe", kXrayVersion);
         // It listens, but on the SOCKS port only.
         sim.Script(L"xray.exe\" run", {.listensOn = kSocksPort});
       },
       Failure("proxy_port_timeout", "xray port=18080"), 2},
  };
  for (const FailedStart& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    EncodableMap arguments = ProxyArguments();
    c.arrange(arguments);
    EXPECT_EQ(Call("startVpn", arguments), c.reply);
    EXPECT_EQ(sim.CoreCommandLines().size(), c.coresCreated);
    ExpectMachineAsFound();
    EXPECT_EQ(sim.registryWrites, 0);
    ExpectNetworkUntouched();
  }
}

TEST_F(ProxyModeTest, PortsOutOfRangeOrEqualAndUnknownModesAreRefusedBeforeAnythingIsTouched) {
  const std::vector<std::pair<const char*, std::function<void(EncodableMap&)>>> cases = {
      {"no HTTP port", [](EncodableMap& a) { a.erase("httpProxyPort"); }},
      {"SOCKS port 0", [](EncodableMap& a) { a["socksProxyPort"] = std::int32_t{0}; }},
      {"HTTP port 65536", [](EncodableMap& a) { a["httpProxyPort"] = std::int64_t{65536}; }},
      {"a port whose low 32 bits would do", [](EncodableMap& a) { a["httpProxyPort"] = std::int64_t{0x100000000} + 80; }},
      {"negative", [](EncodableMap& a) { a["socksProxyPort"] = std::int32_t{-1080}; }},
      {"a port as text", [](EncodableMap& a) { a["httpProxyPort"] = "18080"; }},
      {"the same port twice", [](EncodableMap& a) { a["socksProxyPort"] = std::int32_t{kHttpPort}; }},
      {"an unknown mode", [](EncodableMap& a) { a["connectionMode"] = "Proxy"; }},
  };
  // A tunnel that runs stays running.
  Version(L"xray.exe", kXrayVersion);
  CoreListens(L"xray.exe");
  ASSERT_EQ(Call("startVpn", ProxyArguments()), ProxyConnected());
  const std::size_t callsBefore = sim.calls.size();
  for (const auto& [name, change] : cases) {
    EncodableMap arguments = ProxyArguments();
    change(arguments);
    EXPECT_EQ(Call("startVpn", arguments), Failure("invalid_args")) << name;
  }
  EXPECT_EQ(sim.calls.size(), callsBefore);
  EXPECT_TRUE(state.connected);
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ExpectMachineAsFound();
}

TEST_F(ProxyModeTest, AStopWhileTheStartWaitsCancelsItAndLeavesNothing) {
  for (const bool duringVersion : {true, false}) {
    SCOPED_TRACE(duringVersion ? "while the version runs" : "while the port is waited for");
    FreshMachine();
    nestedReplies.clear();
    const std::function<void()> postStop = [this, fired = std::make_shared<bool>(false)] {
      if (std::exchange(*fired, true)) return;
      sim.PostMessageAt(sim.nowMs + 250, NestedCall("stopVpn"));
    };
    const std::function<void()> none;
    Version(L"xray.exe", kXrayVersion,
            {.runMs = duringVersion ? 1000u : 30u, .onStart = duringVersion ? postStop : none});
    sim.Script(L"xray.exe\" run",
               {.onStart = duringVersion ? none : postStop, .listensOn = kHttpPort, .listensAfterChecks = 1000});
    EXPECT_EQ(Call("startVpn", ProxyArguments()), Failure("cancelled"));
    ASSERT_EQ(nestedReplies.size(), 1u);
    EXPECT_EQ(nestedReplies[0].reply, MethodReply::success(false));
    EXPECT_EQ(sim.CoreCommandLines().size(), duringVersion ? 1u : 2u);
    ExpectMachineAsFound();
    EXPECT_EQ(sim.registryWrites, 0);
  }
}

TEST_F(ProxyModeTest, AfterACrashTheNextStartPutsTheUsersProxyBack) {
  Version(L"xray.exe", kXrayVersion);
  CoreListens(L"xray.exe");
  ASSERT_EQ(Call("startVpn", ProxyArguments()), ProxyConnected());
  ASSERT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:18080");
  const std::vector<std::string> log = CrashAndRestart();
  ExpectMachineAsFound();
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"corp:3128");
  EXPECT_EQ(sim.RegistryText(L"ProxyOverride"), L"intranet");
  EXPECT_EQ(sim.RegistryDword(L"ProxyEnable"), 1u);
  EXPECT_NE(std::find(log.begin(), log.end(), "journal: the user's proxy settings were restored"), log.end());
}

TEST_F(ProxyModeTest, ACrashAtAnyJournalWriteOrAWriteThatFailsLeavesTheMachineAsFound) {
  for (const bool crash : {true, false}) {
    int writes = 0;
    for (int at = 1;; ++at) {
      SCOPED_TRACE((crash ? "crash at write " : "failure from write ") + std::to_string(at));
      FreshMachine();
      Version(L"xray.exe", kXrayVersion);
      CoreListens(L"xray.exe");
      int moves = 0;
      sim.beforeMove = [&](const std::wstring&, const std::wstring& to) {
        if (to != kJournal || ++moves != at) return;
        if (crash) throw HostCrash{};
        sim.failingCalls.insert("MoveFileExW");
      };
      MethodReply reply;
      try {
        reply = Call("startVpn", ProxyArguments());
      } catch (const HostCrash&) {
        CrashAndRestart();
        ExpectMachineAsFound();
        continue;
      }
      if (reply == ProxyConnected()) {
        writes = at - 1;
        sim.beforeMove = nullptr;
        sim.failingCalls.clear();
        Call("stopVpn");
        ExpectMachineAsFound();
        break;
      }
      EXPECT_EQ(reply, Failure(ctl::kJournalWriteFailed));
      ExpectMachineAsFound();
      EXPECT_EQ(sim.registryWrites, 0);
      ASSERT_LT(at, 10);
    }
    // The core and the user's proxy values.
    EXPECT_EQ(writes, 2);
  }
}

struct Identification {
  const char* name;
  std::optional<std::string> xray;     // what xray.exe prints; none: no xray.exe
  std::optional<std::string> singBox;  // the same for sing-box.exe
  std::string expected;
  bool xrayHangs = false;
  std::uint32_t xrayExitCode = 0;
};

// The app asks which modes exist before it builds a document: both here, the full tunnel first.
TEST_F(ProxyModeTest, BothModesAreOfferedWithTheTunnelAsTheDefault) {
  EXPECT_EQ(Call("getConnectionModes"), MethodReply::success(EncodableList{"tun", "proxy"}));
}

TEST_F(ProxyModeTest, GetProxyCoreNamesTheFirstCoreThatIdentifiesItself) {
  const std::vector<Identification> cases = {
      {"xray", kXrayVersion, kSingBoxVersion, "xray"},
      {"sing-box alone", std::nullopt, kSingBoxVersion, "sing-box"},
      {"V2Ray as xray.exe", kV2RayVersion, std::nullopt, "v2ray"},
      {"white space first", "\r\n  Xray 25.1.1 (Xray, Penetrates Everything.)", std::nullopt, "xray"},
      {"garbage, then sing-box", "Usage: xray <command> [arguments]\n", kSingBoxVersion, "sing-box"},
      {"a longer first word", "Xray-core 1.0\n", std::nullopt, ""},
      {"silence", "", std::nullopt, ""},
      {"none", std::nullopt, std::nullopt, ""},
      {"xray never ends", kXrayVersion, std::nullopt, "", true},
      {"xray ends with an error", kXrayVersion, std::nullopt, "", false, 1},
  };
  for (const Identification& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    for (const auto& [program, output] : {std::pair{L"xray.exe", c.xray}, std::pair{L"sing-box.exe", c.singBox}}) {
      if (!output) {
        sim.files.erase(Bin(program));
        continue;
      }
      const bool hangs = c.xrayHangs && std::wstring(program) == L"xray.exe";
      Version(program, *output,
              {.runMs = hangs ? kNever : 30u, .exitCode = std::wstring(program) == L"xray.exe" ? c.xrayExitCode : 0u});
    }
    EXPECT_EQ(Call("getProxyCore"), MethodReply::success(EncodableMap{{"core", c.expected}}));
    // Every version run has ended, a hanging one by the controller, and no handle is left behind.
    for (const SimLaunch& launch : sim.launches) EXPECT_TRUE(sim.HasEnded(launch.process));
    ExpectIdle();
    if (c.xrayHangs) EXPECT_GE(sim.nowMs, ctl::kVersionWaitMs);
  }
}

TEST_F(ProxyModeTest, TheVersionRunsByItsFullPathHiddenWithTheCoresEnvironmentAndNoShell) {
  sim.environment.push_back(L"HTTPS_PROXY=http://corp:3128");
  Version(L"xray.exe", kXrayVersion);
  ASSERT_EQ(Call("getProxyCore"), MethodReply::success(EncodableMap{{"core", "xray"}}));
  ASSERT_EQ(sim.launches.size(), 1u);
  const SimLaunch& launch = sim.launches[0];
  EXPECT_EQ(launch.applicationName, Bin(L"xray.exe"));
  EXPECT_EQ(launch.rawCommandLine, L"\"" + Bin(L"xray.exe") + L"\" version");
  EXPECT_EQ(launch.currentDirectory, kBinDir);
  EXPECT_EQ(launch.environment, ctl::BuildChildEnvironment(sim, state.protectedFolder));
  EXPECT_EQ(launch.environment->find(L"HTTPS_PROXY"), std::wstring::npos);
  EXPECT_NE(launch.creationFlags & win::kCreateNoWindow, 0u);
  EXPECT_EQ(launch.startupInfo.showWindow, win::kSwHide);
  EXPECT_NE(launch.startupInfo.flags & win::kStartfUseShowWindow, 0u);
  // It ran in the cores' job, so it ends with the host.
  EXPECT_NE(state.coreJob, ctl::kNoHandle);
  EXPECT_NE(std::find(sim.calls.begin(), sim.calls.end(), "AssignProcessToJobObject"), sim.calls.end());
}

TEST_F(ProxyModeTest, OutputBeyondThePipesBufferIsDrainedAndCutAtTheLimit) {
  // A program that writes far more than the pipe holds would stop until it is read.
  std::string output = kXrayVersion;
  while (output.size() < 5 * ctl::kOutputPipeBytes) output += "more lines of a talkative program\n";
  Version(L"xray.exe", output);
  const auto run = ctl::RunForOutput(state, sim, Bin(L"xray.exe"), L"version", kBinDir, ctl::kVersionWaitMs, 4096);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->ended);
  EXPECT_EQ(run->exitCode, 0u);
  EXPECT_EQ(run->output, output.substr(0, 4096));
  EXPECT_LT(sim.nowMs, ctl::kVersionWaitMs);
  ExpectIdle();
}

TEST(CoreNameFromVersionTest, TheFirstWordNamesTheCore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kXrayVersion, "xray"},     {kSingBoxVersion, "sing-box"}, {kV2RayVersion, "v2ray"},
      {"XRAY 1", "xray"},         {"\tsing-box\r\n", "sing-box"}, {"V2Ray", "v2ray"},
      {"", ""},                   {"   \n", ""},                   {"Xray, 1.0", ""},
      {"singbox version 1", ""},  {"tun2socks 2.5", ""},           {"v2ray-plugin 1.3", ""},
  };
  for (const auto& [output, name] : cases) EXPECT_EQ(ctl::CoreNameFromVersion(output), name) << output;
}

}  // namespace
}  // namespace vesk::testing
