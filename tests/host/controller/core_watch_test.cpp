// A core that ends while connected: the teardown follows and the next counters answer says why.

#include "host/controller/core_watch.h"

#include "host/controller/teardown_and_counters.h"

#include <gtest/gtest.h>

#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

constexpr std::uint64_t kCoreLivesMs = 60'000;

MethodReply Counters(std::int64_t rx, std::int64_t tx, std::int64_t rxp, std::int64_t txp) {
  return MethodReply::success(EncodableMap{{"rxBytes", rx}, {"txBytes", tx}, {"rxPackets", rxp}, {"txPackets", txp}});
}

MethodReply CoreExited(const std::string& detail) {
  return MethodReply::success(EncodableMap{{"rxBytes", std::int64_t{0}},
                                           {"txBytes", std::int64_t{0}},
                                           {"rxPackets", std::int64_t{0}},
                                           {"txPackets", std::int64_t{0}},
                                           {"connected", false},
                                           {"vpnErrorCode", "core_exited"},
                                           {"vpnErrorDetail", detail}});
}

struct DyingCore {
  const char* name;
  bool singBox;
  const wchar_t* core;
  std::uint32_t exitCode;
  const char* detail;
};

class CoreWatchTest : public VpnChannelTest, public ::testing::WithParamInterface<DyingCore> {};

TEST_P(CoreWatchTest, TheNextCountersAnswerReportsTheEndOnceAfterTheTeardown) {
  const DyingCore& c = GetParam();
  const ctl::InterfaceRow adapter = TunnelRow();
  ProcessScript dies{.runMs = kCoreLivesMs, .exitCode = c.exitCode};
  if (c.singBox) {
    sim.Script(L"sing-box.exe", {.runMs = kCoreLivesMs, .exitCode = c.exitCode, .adapterAfterPolls = 3, .adapter = adapter});
  } else if (std::wstring(c.core) == L"tun2socks.exe") {
    sim.Script(L"tun2socks.exe",
               {.runMs = kCoreLivesMs, .exitCode = c.exitCode, .adapterAfterMs = 200, .adapter = adapter});
  } else {
    sim.Script(c.core, dies);
    Tun2socksCreatesItsAdapter();
  }
  EncodableMap arguments = c.singBox ? SingBoxArguments() : XrayArguments();
  arguments["applySystemProxy"] = true;
  ASSERT_EQ(Call("startVpn", arguments), kConnected);
  EXPECT_EQ(Call("getVpnTrafficStats"), Counters(0, 0, 0, 0));

  sim.nowMs += kCoreLivesMs;
  EXPECT_EQ(Call("getVpnTrafficStats"), CoreExited(c.detail));
  ExpectNothingLeft();
  EXPECT_EQ(Call("getVpnTrafficStats"), Counters(0, 0, 0, 0));
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
}

INSTANTIATE_TEST_SUITE_P(
    Cores, CoreWatchTest,
    ::testing::Values(DyingCore{"SingBox", true, L"sing-box.exe", 1, "sing-box exit=1"},
                      DyingCore{"Xray", false, L"xray.exe", 23, "xray exit=23"},
                      DyingCore{"Tun2socks", false, L"tun2socks.exe", 3221225477u, "tun2socks exit=3221225477"}),
    [](const ::testing::TestParamInfo<DyingCore>& info) { return info.param.name; });

struct NextTunnel {
  const char* name;
  bool singBox;
  bool stopFirst;  // the app taps "stop" before it starts again
};

class UnreadCoreExitTest : public VpnChannelTest, public ::testing::WithParamInterface<NextTunnel> {};

// The watch tore the tunnel down and nobody read the counters before the app started afresh: the
// report belongs to the tunnel that ended, not to the next healthy one.
TEST_P(UnreadCoreExitTest, TheNextTunnelsFirstCountersCarryNoCoreExit) {
  const NextTunnel& c = GetParam();
  if (c.singBox) {
    sim.Script(L"sing-box.exe", {.runMs = kCoreLivesMs, .exitCode = 1, .adapterAfterPolls = 3, .adapter = TunnelRow()});
  } else {
    sim.Script(L"xray.exe", {.runMs = kCoreLivesMs, .exitCode = 1});
    Tun2socksCreatesItsAdapter();
  }
  const EncodableMap arguments = c.singBox ? SingBoxArguments() : XrayArguments();
  ASSERT_EQ(Call("startVpn", arguments), kConnected);
  sim.nowMs += kCoreLivesMs;
  ASSERT_TRUE(ctl::WatchCores(state, sim));  // the host's one-second watch, not a counters call

  if (c.stopFirst) EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ASSERT_EQ(Call("startVpn", arguments), kConnected);
  EXPECT_EQ(Call("getVpnTrafficStats"), Counters(0, 0, 0, 0));
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
}

INSTANTIATE_TEST_SUITE_P(Restarts, UnreadCoreExitTest,
                         ::testing::Values(NextTunnel{"SingBoxStopThenStart", true, true},
                                           NextTunnel{"SingBoxStartAlone", true, false},
                                           NextTunnel{"XrayStopThenStart", false, true},
                                           NextTunnel{"XrayStartAlone", false, false}),
                         [](const ::testing::TestParamInfo<NextTunnel>& info) { return info.param.name; });

TEST_F(VpnChannelTest, TheWatchTearsDownWithoutACountersCallAndNeverCountsAnotherAdapter) {
  // Another VPN's Wintun adapter, busy, there before the start.
  auto& other = sim.AddInterface(30, L"OtherVPN", L"Wintun Userspace Tunnel", win::kIfOperStatusUp);
  other.inOctets = 777;
  const std::size_t otherIndex = sim.interfaces.size() - 1;
  sim.Script(L"tun2socks.exe", {.runMs = kCoreLivesMs, .exitCode = 1, .adapterAfterMs = 200, .adapter = TunnelRow()});
  ASSERT_EQ(Call("startVpn", XrayArguments()), kConnected);
  // Our adapter cannot be found by its name: the Wintun fallback still counts only ours.
  sim.failingCalls.insert("ConvertInterfaceAliasToLuid");
  EXPECT_EQ(Call("getVpnTrafficStats"), Counters(0, 0, 0, 0));
  sim.interfaces.back().inOctets = 5;
  EXPECT_EQ(Call("getVpnTrafficStats"), Counters(5, 0, 0, 0));

  EXPECT_FALSE(ctl::WatchCores(state, sim));
  sim.nowMs += kCoreLivesMs;
  EXPECT_TRUE(ctl::WatchCores(state, sim));
  EXPECT_FALSE(ctl::WatchCores(state, sim));
  EXPECT_TRUE(state.IsIdle());
  EXPECT_EQ(sim.interfaces[otherIndex].inOctets, 777u);  // still there, never counted
  EXPECT_EQ(Call("getVpnTrafficStats"), CoreExited("tun2socks exit=1"));
  EXPECT_EQ(Call("getVpnTrafficStats"), Counters(0, 0, 0, 0));
}

TEST_F(VpnChannelTest, NoWatchWhileAStartOrATeardownRuns) {
  state.connected = true;
  sim.Script(L"xray.exe", {.runMs = 0, .exitCode = 4});
  ASSERT_TRUE(ctl::LaunchXray(state, sim, kBinDir, L"C:\\x.json"));
  for (bool* busy : {&state.startRunning, &state.teardownRunning}) {
    *busy = true;
    EXPECT_FALSE(ctl::FindEndedCore(state, sim));
    *busy = false;
  }
  const auto ended = ctl::FindEndedCore(state, sim);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ctl::CoreExitDetail(*ended), "xray exit=4");
  ctl::StopAll(state, sim);
  EXPECT_FALSE(ctl::FindEndedCore(state, sim));  // not connected any more
}

}  // namespace
}  // namespace vesk::testing
