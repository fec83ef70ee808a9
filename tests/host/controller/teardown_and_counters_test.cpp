#include "host/controller/teardown_and_counters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "host/controller/core_processes.h"
#include "host/controller/message_pump.h"
#include "host/controller/system_proxy.h"
#include "host/controller/tunnel_network.h"
#include "host/controller/vpn_channel.h"
#include "host/controller/wide_text.h"
#include "tests/host/controller/simulated_machine_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

class TeardownAndCountersTest : public SimulatedMachineTest {
 protected:
  ctl::InterfaceRow& Counted(ctl::InterfaceRow& row, std::uint64_t in, std::uint64_t out) {
    row.inOctets = in;
    row.outOctets = out;
    row.inUcastPkts = in / 100;
    row.outUcastPkts = out / 100;
    return row;
  }

  // A start through the dispatcher's own sequence; the answer as one line.
  std::string Start(bool singBox, const std::vector<std::wstring>& servers) {
    for (const wchar_t* name : {L"sing-box.exe", L"wintun.dll", L"xray.exe", L"tun2socks.exe"}) {
      sim.files[kBinDir + L"\\" + name] = "";
    }
    ctl::StartVpnArguments arguments;
    arguments.singBox = singBox;
    arguments.configPath = singBox ? L"C:\\Users\\u\\Temp\\veskvpn_singbox.json" : L"C:\\x.json";
    if (singBox) arguments.singboxLogPath = L"C:\\Users\\u\\Temp\\veskvpn_singbox.log";
    arguments.servers = servers;
    arguments.applySystemProxy = singBox;
    arguments.systemMixedPort = 2080;
    const ctl::StartVpnOutcome outcome = ctl::StartVpn(state, sim, arguments);
    if (outcome.connected) return "connected";
    if (outcome.errorCode.empty()) return outcome.errorText;
    return outcome.errorDetail.empty() ? outcome.errorCode : outcome.errorCode + " " + outcome.errorDetail;
  }
  std::string StartSingBox(const std::vector<std::wstring>& servers) { return Start(true, servers); }
  std::string StartXray(const std::vector<std::wstring>& servers) { return Start(false, servers); }
};

TEST_F(TeardownAndCountersTest, CountersOfTheAdapterFoundByAlias) {
  AddTunnel();
  Counted(sim.interfaces.back(), 5000, 3000);
  const auto counters = ctl::ReadTrafficCounters(sim);
  EXPECT_TRUE(counters.found);
  EXPECT_EQ(counters.rxBytes, 5000u);
  EXPECT_EQ(counters.txBytes, 3000u);
  EXPECT_EQ(counters.rxPackets, 50u);
  EXPECT_EQ(counters.txPackets, 30u);
}

TEST_F(TeardownAndCountersTest, CountersByNameTakeTheBusiestActiveRowAndTheLaterOnTies) {
  sim.failingCalls.insert("ConvertInterfaceAliasToLuid");
  Counted(sim.AddInterface(20, L"VeskVPN 2", L"TAP", win::kIfOperStatusUp), 100, 100);
  Counted(sim.AddInterface(21, L"x", L"veskvpn tunnel", win::kIfOperStatusDormant), 100, 100);
  Counted(sim.AddInterface(22, L"VeskVPN", L"TAP", win::kIfOperStatusDown), 9999, 9999);
  Counted(sim.AddInterface(23, L"Busy", L"Wintun", win::kIfOperStatusUp), 8888, 8888);
  EXPECT_EQ(ctl::ReadTrafficCounters(sim).rxBytes, 100u);
  EXPECT_EQ(ctl::ReadTrafficCounters(sim).rxPackets, 1u);
  sim.interfaces[1].inOctets = 150;
  EXPECT_EQ(ctl::ReadTrafficCounters(sim).rxBytes, 150u);
}

TEST_F(TeardownAndCountersTest, CountersOfAnotherWintunAdapterTakeTheEarlierOnTies) {
  sim.failingCalls.insert("ConvertInterfaceAliasToLuid");
  auto& loopback = Counted(sim.AddInterface(1, L"Loopback", L"Wintun loopback", win::kIfOperStatusUp), 99999, 0);
  loopback.type = win::kIfTypeSoftwareLoopback;
  Counted(sim.AddInterface(30, L"A", L"Wintun Userspace Tunnel", win::kIfOperStatusUp), 700, 300);
  Counted(sim.AddInterface(31, L"B", L"Wintun Userspace Tunnel", win::kIfOperStatusUp), 500, 500);
  Counted(sim.AddInterface(32, L"C", L"Wintun Userspace Tunnel", win::kIfOperStatusNotPresent), 90000, 0);
  const auto counters = ctl::ReadTrafficCounters(sim);
  EXPECT_TRUE(counters.found);
  EXPECT_EQ(counters.rxBytes, 700u);
}

TEST_F(TeardownAndCountersTest, NoTunnelAndNoWintunGiveFourZeros) {
  for (const bool tableFails : {false, true}) {
    sim.failingCalls = {"ConvertInterfaceAliasToLuid"};
    if (tableFails) sim.failingCalls.insert("GetIfTable2");
    const auto counters = ctl::ReadTrafficCounters(sim);
    EXPECT_FALSE(counters.found);
    EXPECT_EQ(counters.rxBytes + counters.txBytes + counters.rxPackets + counters.txPackets, 0u);
  }
  sim.failingCalls.clear();
  sim.interfaces.clear();
  EXPECT_FALSE(ctl::ReadTrafficCounters(sim).found);
}

TEST_F(TeardownAndCountersTest, StopAllOnAnEmptyRecordMakesNoSystemCallAtAll) {
  ctl::StopAll(state, sim);
  ctl::StopAll(state, sim);
  EXPECT_TRUE(sim.calls.empty());
  EXPECT_TRUE(sim.launches.empty());
}

TEST_F(TeardownAndCountersTest, SingBoxStartAndStopLeaveNothingBehind) {
  sim.Script(L"sing-box.exe", {.adapterAfterPolls = 5, .adapter = TunnelRow()});
  sim.SetRegistryText(L"ProxyServer", L"corp:1");
  ASSERT_EQ(StartSingBox({L"203.0.113.7"}), "connected");
  EXPECT_NE(state.singboxProcess, ctl::kNoHandle);
  EXPECT_NE(state.singboxLog, ctl::kNoHandle);
  EXPECT_TRUE(state.proxyApplied);
  EXPECT_EQ(state.tunAlias, L"VeskVPN");
  const ctl::Handle process = state.singboxProcess;

  const std::size_t commandsBefore = sim.launches.size();
  sim.calls.clear();
  ctl::StopAll(state, sim);
  // The proxy is put back before any route is removed.
  const auto restore = std::find(sim.calls.begin(), sim.calls.end(), "RegOpenKeyExW");
  const auto firstCommand = std::find(sim.calls.begin(), sim.calls.end(), "CreateProcessW");
  EXPECT_LT(restore, firstCommand);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"corp:1");
  EXPECT_EQ(sim.launches.size() - commandsBefore, 2u);  // netsh delete and route delete
  EXPECT_TRUE(sim.HasEnded(process));
  ExpectIdle();

  // A second stop finds nothing to do.
  sim.calls.clear();
  ctl::StopAll(state, sim);
  EXPECT_TRUE(sim.calls.empty());
}

struct ForeignRoute {
  const char* name;
  std::uint32_t interfaceIndex;  // 0: another VPN's adapter
  const wchar_t* gateway;
};

class ForeignRouteTest : public TeardownAndCountersTest, public ::testing::WithParamInterface<ForeignRoute> {};

// Another VPN pins the same server address through its own gateway: our teardown removes our route to
// it and nothing else.
TEST_P(ForeignRouteTest, AnotherRouteToTheSameServerSurvivesOurTeardown) {
  const ForeignRoute& c = GetParam();
  for (const bool singBox : {true, false}) {
    SCOPED_TRACE(singBox ? "sing-box" : "xray");
    FreshMachine();
    std::uint32_t index = c.interfaceIndex;
    if (index == 0) {
      index = 30;
      sim.AddInterface(index, L"OtherVPN", L"TAP-Windows Adapter V9", win::kIfOperStatusUp);
    }
    ctl::ForwardRow foreign;
    foreign.interfaceIndex = index;
    foreign.interfaceLuid = 0x1000000ull + index;
    foreign.destination = {203, 0, 113, 7};
    foreign.prefixLength = 32;
    foreign.nextHop = *ctl::ParseIpv4(c.gateway);
    sim.routes.push_back(foreign);
    if (singBox) {
      SingBoxCreatesItsAdapter();
    } else {
      Tun2socksCreatesItsAdapter();
    }
    ASSERT_EQ(Start(singBox, {L"203.0.113.7"}), "connected");
    ctl::StopAll(state, sim);
    EXPECT_NE(std::find(sim.routes.begin(), sim.routes.end(), foreign), sim.routes.end());
    for (const ctl::ForwardRow& row : sim.routes) {
      const bool ours = row.destination == foreign.destination && row.nextHop == ctl::Ipv4Address{192, 168, 1, 1};
      EXPECT_FALSE(ours);
    }
    ExpectIdle();
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, ForeignRouteTest,
                         ::testing::Values(ForeignRoute{"AnotherVpnsAdapter", 0, L"10.8.0.1"},
                                           ForeignRoute{"AnotherGatewayOnOurInterface", 7, L"192.168.1.254"}),
                         [](const ::testing::TestParamInfo<ForeignRoute>& info) { return info.param.name; });

TEST_F(TeardownAndCountersTest, FailingSingBoxStartsLeaveTheRecordEmpty) {
  {
    sim.Script(L"sing-box.exe", {.exitCode = 1, .exitAfterPolls = 3});
    EXPECT_EQ(StartSingBox({L"203.0.113.7"}), "sing_box_exited exit=1");
    ExpectIdle();
  }
  {
    FreshMachine();
    EXPECT_EQ(StartSingBox({L"203.0.113.7"}), "tun_resolve_failed");  // core runs, no adapter in 80 tries
    EXPECT_EQ(sim.nowMs, 80u * 400u);
    ExpectIdle();
  }
  {
    FreshMachine();
    sim.Script(L"sing-box.exe", {.adapterAfterPolls = 1, .adapter = TunnelRow()});
    EXPECT_EQ(StartSingBox({L"", L"not-an-ip"}), "singbox_bypass_route_failed");
    ExpectIdle();
  }
  {
    FreshMachine();
    sim.Script(L"sing-box.exe", {.failCreate = true});
    EXPECT_EQ(StartSingBox({L"203.0.113.7"}), "sing_box_start_failed");
    ExpectIdle();
  }
}

TEST_F(TeardownAndCountersTest, XrayStartsThatFailLeaveTheRecordEmpty) {
  Tun2socksCreatesItsAdapter(win::kIfOperStatusDown);
  EXPECT_EQ(StartXray({L"203.0.113.7"}), "tun_interface_not_up");
  ExpectIdle();

  FreshMachine();
  Tun2socksCreatesItsAdapter();
  sim.routeApiPresent = false;
  sim.routeCommandWorks = false;
  sim.netshRouteWorks = false;
  EXPECT_EQ(StartXray({L"203.0.113.7"}), "ipv4_default_route_failed create_forward_err=127");
  ExpectIdle();

  FreshMachine();
  EXPECT_EQ(StartXray({}), ctl::kServerListRequiredText);
  EXPECT_EQ(sim.launches.size(), 2u);  // both cores were started and stopped again
  ExpectIdle();

  FreshMachine();
  sim.Script(L"tun2socks.exe", {.failCreate = true});
  EXPECT_EQ(StartXray({L"203.0.113.7"}), ctl::kTun2socksStartFailedText);
  ExpectIdle();

  FreshMachine();
  sim.bestInterface.reset();
  EXPECT_EQ(StartXray({L"203.0.113.7"}), ctl::kNoActiveInterfaceText);
  ExpectIdle();
}

TEST_F(TeardownAndCountersTest, XrayStartSucceedsAndARestartTearsDownFirst) {
  Tun2socksCreatesItsAdapter();
  ASSERT_EQ(StartXray({L"203.0.113.7", L"203.0.113.7"}), "connected");
  EXPECT_TRUE(state.defaultRouteViaApi);
  const ctl::Handle firstXray = state.xrayProcess;
  ASSERT_EQ(StartXray({L"203.0.113.7"}), "connected");
  EXPECT_FALSE(sim.IsHandleOpen(firstXray));
  EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "TerminateProcess"), 2);
  ctl::StopAll(state, sim);
  ExpectIdle();
}

TEST_F(TeardownAndCountersTest, TheCoreConfigurationGoesOnceTheCoresHaveStopped) {
  const std::wstring singBoxConfig = L"C:\\Users\\u\\Temp\\veskvpn_singbox.json";
  const std::wstring xrayConfig = L"C:\\x.json";
  struct Case {
    const char* name;
    bool singBox;
    std::function<void()> arrange;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"sing-box connected, then stopped", true, [&] { SingBoxCreatesItsAdapter(); }, "connected"},
      {"sing-box ended at once", true, [&] { sim.Script(L"sing-box.exe", {.exitCode = 1, .exitAfterPolls = 2}); },
       "sing_box_exited exit=1"},
      {"xray connected, then stopped", false, [&] { Tun2socksCreatesItsAdapter(); }, "connected"},
      {"xray without an adapter", false, [] {}, "tun_interface_not_up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    c.arrange();
    const std::wstring config = c.singBox ? singBoxConfig : xrayConfig;
    sim.files[config] = "{\"id\": \"the user's VLESS id\"}";
    ASSERT_EQ(Start(c.singBox, {L"203.0.113.7"}), c.outcome);
    if (c.outcome == "connected") {
      EXPECT_EQ(sim.files.count(config), 1u);  // the cores read it while they run
      // A new start over a running tunnel keeps the file just written for it.
      sim.files[config] = "{\"id\": \"the next start's\"}";
      ASSERT_EQ(Start(c.singBox, {L"203.0.113.7"}), "connected");
      EXPECT_EQ(sim.files.count(config), 1u);
      sim.calls.clear();
      ctl::StopAll(state, sim);
    }
    EXPECT_EQ(sim.files.count(config), 0u);
    const auto removal = std::find(sim.calls.begin(), sim.calls.end(), "DeleteFileW") - sim.calls.begin();
    const auto lastStop = sim.calls.rend() - std::find(sim.calls.rbegin(), sim.calls.rend(), "TerminateProcess") - 1;
    EXPECT_GT(removal, lastStop);
    ExpectIdle();
  }
}

TEST_F(TeardownAndCountersTest, StopAllWaitsForATerminatedCoreBeforeClosingItsHandle) {
  sim.Script(L"sing-box.exe", {.endsAfterTerminateMs = 300});
  ASSERT_TRUE(ctl::LaunchSingBox(state, sim, kBinDir, L"C:\\c.json", L""));
  const ctl::Handle process = state.singboxProcess;
  ctl::StopAll(state, sim);
  EXPECT_EQ(sim.nowMs, 300u);
  EXPECT_TRUE(sim.HasEnded(process));
  ExpectIdle();
}

TEST_F(TeardownAndCountersTest, StopAllGivesUpOnACoreThatWillNotEndAfterTwoSeconds) {
  sim.Script(L"xray.exe", {.endsAfterTerminateMs = kNever});
  sim.Script(L"tun2socks.exe", {.endsAfterTerminateMs = kNever});
  ASSERT_TRUE(ctl::LaunchXray(state, sim, kBinDir, L"C:\\x.json"));
  ASSERT_TRUE(ctl::LaunchTun2socks(state, sim, kBinDir, L""));
  int handled = 0;
  sim.PostMessageAt(1000, [&] { ++handled; });
  ctl::StopAll(state, sim);
  EXPECT_EQ(sim.nowMs, 4000u);
  EXPECT_EQ(handled, 1);  // the window stays alive during the wait
  ExpectIdle();
}

TEST_F(TeardownAndCountersTest, StopAllContinuesWhenEverySystemCallFails) {
  Tun2socksCreatesItsAdapter();
  ASSERT_EQ(StartXray({L"203.0.113.7"}), "connected");
  ctl::SetSystemProxy(state, sim, 0);
  sim.failingCalls = {"RegOpenKeyExW", "CreateProcessW", "TerminateProcess", "DeleteIpForwardEntry2",
                      "GetExitCodeProcess"};
  ctl::StopAll(state, sim);
  EXPECT_TRUE(state.IsIdle());
  EXPECT_EQ(sim.OpenHandleCount(), 1u);  // the cores' job, which lives as long as the host
}

TEST_F(TeardownAndCountersTest, EverythingHoldsUpWhenTheMachineAnswersNothing) {
  sim.failingCalls = {"ConvertInterfaceAliasToLuid", "ConvertInterfaceLuidToIndex", "GetIfTable2", "GetIfEntry2",
                      "GetBestInterface", "GetAdaptersAddresses", "GetIpForwardTable2", "InitializeIpForwardEntry",
                      "CreateIpForwardEntry2", "DeleteIpForwardEntry2", "RegOpenKeyExW", "GetEnvironmentStringsW",
                      "GetFileAttributesW", "CreateProcessW", "GetExitCodeProcess", "GetModuleFileNameW"};
  EXPECT_FALSE(ctl::FindTunnelAdapter(sim));
  EXPECT_EQ(ctl::FindPhysicalAlias(sim), L"");
  EXPECT_FALSE(ctl::FindGateway(sim, L"Ethernet"));
  EXPECT_FALSE(ctl::ReadTrafficCounters(sim).found);
  EXPECT_FALSE(ctl::BinFileExists(sim, L"sing-box.exe"));
  EXPECT_FALSE(ctl::LaunchSingBox(state, sim, ctl::BinDir(sim), L"C:\\c.json", L"C:\\Users\\u\\Temp\\l.log"));
  EXPECT_FALSE(ctl::ConfigureTunnel(state, sim, L"Ethernet", {L"203.0.113.7"}));
  EXPECT_EQ(state.lastFailureCode, "no_ipv4_gateway");
  ctl::SetSystemProxy(state, sim, 2080);
  ctl::StopAll(state, sim);
  ExpectIdle();
}

TEST_F(TeardownAndCountersTest, HugeTablesAndZeroIndexes) {
  sim.failingCalls.insert("ConvertInterfaceAliasToLuid");
  for (std::uint32_t i = 0; i < 20000; ++i) {
    sim.AddInterface(0, L"", L"", win::kIfOperStatusUp);
    sim.AddDefaultRoute(0, L"10.1.1.1", 100 + i);
  }
  sim.adapters.resize(20000);
  Counted(sim.AddInterface(44, L"VeskVPN", L"Wintun", win::kIfOperStatusUp), 1, 2);
  EXPECT_EQ(ctl::FindTunnelAdapter(sim)->index, 44u);
  EXPECT_EQ(ctl::ReadTrafficCounters(sim).txBytes, 2u);
  EXPECT_EQ(ctl::FindGateway(sim, L""), L"192.168.1.1");
  EXPECT_EQ(ctl::FindPhysicalAlias(sim), L"Ethernet");
}

}  // namespace
}  // namespace vesk::testing
