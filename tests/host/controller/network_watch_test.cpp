// The network under a connected tunnel: a move to another network re-pins the server routes to the
// new gateway, and "hasUsableNetwork" tells whether any physical network is there at all.

#include "host/controller/network_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>

#include "host/controller/core_watch.h"
#include "host/controller/journal_file.h"
#include "host/controller/message_pump.h"
#include "host/controller/teardown_and_counters.h"
#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

const std::vector<std::wstring> kServers = {L"203.0.113.7", L"203.0.113.8"};
const ctl::Ipv4Address kOldGateway{192, 168, 1, 1};

class NetworkWatchTest : public VpnChannelTest {
 protected:
  EncodableMap Arguments(bool singBox) const {
    EncodableMap arguments = singBox ? SingBoxArguments() : XrayArguments();
    arguments["vpnServerIpv4List"] = EncodableList{"203.0.113.7", "203.0.113.8"};
    return arguments;
  }

  void Connect(bool singBox) {
    if (singBox) {
      SingBoxCreatesItsAdapter();
    } else {
      Tun2socksCreatesItsAdapter();
    }
    ASSERT_EQ(Call("startVpn", Arguments(singBox)), kConnected);
    // As on Windows: the tunnel now carries traffic to 1.1.1.1 (sing-box routes it there too).
    sim.bestInterface = kTunnelIndex;
  }

  ctl::AdapterRecord& Adapter(std::uint32_t index) {
    return *std::find_if(sim.adapters.begin(), sim.adapters.end(),
                         [&](const ctl::AdapterRecord& a) { return a.ifIndex == index; });
  }

  // The same Wi-Fi adapter on another network: a new gateway, the old default route gone.
  void SameAdapterNewGateway(const std::wstring& gateway) {
    Adapter(kPhysicalIndex).gateways = {{true, *ctl::ParseIpv4(gateway)}};
    for (ctl::ForwardRow& row : sim.routes) {
      if (row.interfaceIndex == kPhysicalIndex && row.prefixLength == 0) row.nextHop = *ctl::ParseIpv4(gateway);
    }
  }

  // The cable is pulled: the adapter goes down with its default route.
  void NetworkGone() {
    Adapter(kPhysicalIndex).operStatus = win::kIfOperStatusDown;
    Adapter(kPhysicalIndex).gateways.clear();
    std::erase_if(sim.routes, [](const ctl::ForwardRow& row) {
      return row.interfaceIndex == kPhysicalIndex && row.prefixLength == 0;
    });
  }

  // Another adapter carries the network now (Ethernet gone, Wi-Fi up).
  void OtherAdapter(const std::wstring& gateway) {
    NetworkGone();
    sim.AddInterface(8, L"Wi-Fi", L"Intel(R) Wi-Fi 6", win::kIfOperStatusUp);
    ctl::AdapterRecord wifi;
    wifi.ifIndex = 8;
    wifi.friendlyName = L"Wi-Fi";
    wifi.operStatus = win::kIfOperStatusUp;
    wifi.gateways = {{true, *ctl::ParseIpv4(gateway)}};
    sim.adapters.push_back(wifi);
    sim.AddDefaultRoute(8, gateway, 35);
  }

  std::size_t HostRoutesVia(const std::wstring& server, const ctl::Ipv4Address& gateway) const {
    return std::count_if(sim.routes.begin(), sim.routes.end(), [&](const ctl::ForwardRow& row) {
      return row.destination == *ctl::ParseIpv4(server) && row.prefixLength == 32 && row.nextHop == gateway;
    });
  }

  std::vector<ctl::NetworkJournal::Route> JournalHostRoutes() const {
    const auto journal = ctl::ParseJournal(sim.files.at(kJournal));
    EXPECT_TRUE(journal);
    std::vector<ctl::NetworkJournal::Route> routes;
    if (!journal) return routes;
    for (const auto& route : journal->routes) {
      if (route.mask == ctl::Ipv4Address{255, 255, 255, 255}) routes.push_back(route);
    }
    return routes;
  }

  static bool ReportsNetworkChange(const MethodReply& reply) {
    const EncodableValue* changed = reply.value.find("networkChanged");
    return changed != nullptr && *changed == EncodableValue(true);
  }

  std::vector<std::wstring> NewCommandsSince(std::size_t launches) const {
    std::vector<std::wstring> lines;
    for (std::size_t i = launches; i < sim.launches.size(); ++i) lines.push_back(sim.launches[i].commandLine);
    return lines;
  }
};

struct Move {
  const char* name;
  bool singBox;
  bool otherAdapter;
};

class GatewayChangeTest : public NetworkWatchTest, public ::testing::WithParamInterface<Move> {};

TEST_P(GatewayChangeTest, TheServerRoutesFollowTheNewGatewayAndTheAppIsToldOnce) {
  const Move& c = GetParam();
  Connect(c.singBox);
  ASSERT_FALSE(ReportsNetworkChange(Call("getVpnTrafficStats")));
  const std::wstring newGateway = c.otherAdapter ? L"172.16.0.1" : L"10.0.0.1";
  const ctl::Ipv4Address newAddress = *ctl::ParseIpv4(newGateway);
  if (c.otherAdapter) {
    OtherAdapter(newGateway);
  } else {
    SameAdapterNewGateway(newGateway);
  }

  const std::size_t launches = sim.launches.size();
  EXPECT_TRUE(ReportsNetworkChange(Call("getVpnTrafficStats")));
  // Added through the new gateway before the old ones went, each by its old gateway.
  const std::vector<std::wstring> expected = {
      L"cmd.exe /c route add 203.0.113.7 mask 255.255.255.255 " + newGateway,
      L"cmd.exe /c route add 203.0.113.8 mask 255.255.255.255 " + newGateway,
      L"cmd.exe /c route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1",
      L"cmd.exe /c route delete 203.0.113.8 mask 255.255.255.255 192.168.1.1",
  };
  EXPECT_EQ(NewCommandsSince(launches), expected);
  for (const std::wstring& server : kServers) {
    EXPECT_EQ(HostRoutesVia(server, newAddress), 1u);
    EXPECT_EQ(HostRoutesVia(server, kOldGateway), 0u);
  }
  const std::vector<ctl::NetworkJournal::Route> journaled = {{{203, 0, 113, 7}, {255, 255, 255, 255}, newAddress},
                                                             {{203, 0, 113, 8}, {255, 255, 255, 255}, newAddress}};
  EXPECT_EQ(JournalHostRoutes(), journaled);
  EXPECT_EQ(state.gatewayIp, newGateway);
  EXPECT_EQ(state.physicalAlias, c.otherAdapter ? L"Wi-Fi" : L"Ethernet");

  // Told once; the next ticks find nothing to do.
  const std::size_t afterRepin = sim.launches.size();
  EXPECT_FALSE(ReportsNetworkChange(Call("getVpnTrafficStats")));
  EXPECT_FALSE(ctl::WatchCores(state, sim));
  EXPECT_EQ(sim.launches.size(), afterRepin);

  // The teardown removes the routes where they are now.
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  for (const std::wstring& server : kServers) EXPECT_EQ(HostRoutesVia(server, newAddress), 0u);
  EXPECT_EQ(sim.files.count(kJournal), 0u);
  ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(Moves, GatewayChangeTest,
                         ::testing::Values(Move{"SingBoxSameAdapter", true, false}, Move{"SingBoxOtherAdapter", true, true},
                                           Move{"XraySameAdapter", false, false}, Move{"XrayOtherAdapter", false, true}),
                         [](const ::testing::TestParamInfo<Move>& info) { return info.param.name; });

TEST_F(NetworkWatchTest, WhileTheNetworkIsGoneNothingChangesAndItsReturnIsFollowed) {
  for (const bool singBox : {true, false}) {
    SCOPED_TRACE(singBox ? "sing-box" : "xray");
    FreshMachine();
    Connect(singBox);
    const auto routesBefore = sim.routes;
    NetworkGone();
    const std::size_t launches = sim.launches.size();
    for (int tick = 0; tick < 3; ++tick) {
      EXPECT_FALSE(ReportsNetworkChange(Call("getVpnTrafficStats")));
      sim.nowMs += 1000;
    }
    EXPECT_EQ(sim.launches.size(), launches);
    EXPECT_EQ(state.gatewayIp, L"192.168.1.1");
    EXPECT_EQ(Call("hasUsableNetwork"), MethodReply::success(false));

    // Back on the same network: nothing to re-pin.
    Adapter(kPhysicalIndex).operStatus = win::kIfOperStatusUp;
    Adapter(kPhysicalIndex).gateways = {{true, kOldGateway}};
    sim.AddDefaultRoute(kPhysicalIndex, L"192.168.1.1", 25);
    EXPECT_FALSE(ReportsNetworkChange(Call("getVpnTrafficStats")));
    EXPECT_EQ(sim.launches.size(), launches);

    // Gone again, and back on another one.
    NetworkGone();
    EXPECT_FALSE(ReportsNetworkChange(Call("getVpnTrafficStats")));
    OtherAdapter(L"172.16.0.1");
    EXPECT_TRUE(ReportsNetworkChange(Call("getVpnTrafficStats")));
    for (const std::wstring& server : kServers) {
      EXPECT_EQ(HostRoutesVia(server, {172, 16, 0, 1}), 1u);
      EXPECT_EQ(HostRoutesVia(server, kOldGateway), 0u);
    }
    EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
    ExpectIdle();
  }
}

TEST_F(NetworkWatchTest, AGatewayChangeDuringAStartWaitsUntilItIsConnected) {
  SingBoxCreatesItsAdapter(6);
  std::vector<MethodReply> nestedCounters;
  // The move happens while the start waits for the adapter, after it took the gateway; the app and the
  // host's watch keep asking meanwhile.
  sim.PostMessageAt(500, [this] { SameAdapterNewGateway(L"10.0.0.1"); });
  for (const std::uint64_t at : {900u, 1300u, 1700u}) {
    sim.PostMessageAt(at, [this] { ctl::WatchCores(state, sim); });
    sim.PostMessageAt(at + 10, NestedCall("getVpnTrafficStats"));
  }
  ASSERT_EQ(Call("startVpn", Arguments(true)), kConnected);
  ASSERT_EQ(nestedReplies.size(), 3u);
  for (const NestedReply& reply : nestedReplies) EXPECT_FALSE(ReportsNetworkChange(reply.reply));
  for (const std::wstring& line : sim.HiddenCommands()) EXPECT_EQ(line.find(L"10.0.0.1"), std::wstring::npos);
  EXPECT_EQ(state.gatewayIp, L"192.168.1.1");

  EXPECT_TRUE(ReportsNetworkChange(Call("getVpnTrafficStats")));
  for (const std::wstring& server : kServers) {
    EXPECT_EQ(HostRoutesVia(server, {10, 0, 0, 1}), 1u);
    EXPECT_EQ(HostRoutesVia(server, kOldGateway), 0u);
  }
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
}

TEST_F(NetworkWatchTest, AStopDuringARepinRemovesTheRoutesOfBothGateways) {
  Connect(false);
  SameAdapterNewGateway(L"10.0.0.1");
  CallDuringCommand(L"route add 203.0.113.8 mask 255.255.255.255 10.0.0.1", "stopVpn");
  EXPECT_FALSE(ctl::WatchCores(state, sim));
  ASSERT_EQ(nestedReplies.size(), 1u);
  EXPECT_EQ(nestedReplies[0].reply, MethodReply::success(false));
  for (const std::wstring& server : kServers) {
    EXPECT_EQ(HostRoutesVia(server, {10, 0, 0, 1}), 0u);
    EXPECT_EQ(HostRoutesVia(server, kOldGateway), 0u);
  }
  EXPECT_EQ(sim.files.count(kJournal), 0u);
  EXPECT_FALSE(state.networkChanged);
  ExpectIdle();
}

TEST_F(NetworkWatchTest, AWatchTickReadsEachTableOnce) {
  Connect(false);
  sim.calls.clear();
  EXPECT_FALSE(ctl::WatchCores(state, sim));
  for (const char* table : {"GetIfTable2", "GetIpForwardTable2", "GetBestInterface"}) {
    EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), table), 1) << table;
  }
  // Adapter records: one read (and its retry at the size the call asks for).
  EXPECT_LE(std::count(sim.calls.begin(), sim.calls.end(), "GetAdaptersAddresses"), 2);
  EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "GetIfEntry2"), 0);
}

struct NetworkCase {
  const char* name;
  std::function<void(SimulatedWindows&, const ctl::InterfaceRow& tunnel)> arrange;
  bool usable;
};

class UsableNetworkTest : public NetworkWatchTest, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(UsableNetworkTest, AnswersWhetherAPhysicalInterfaceHasAGateway) {
  GetParam().arrange(sim, TunnelRow());
  EXPECT_EQ(Call("hasUsableNetwork"), MethodReply::success(GetParam().usable));
  EXPECT_TRUE(sim.launches.empty());
}

// Our tunnel up with the default route and the best route to 1.1.1.1, as while connected.
void TunnelCarriesTheDefaultRoute(SimulatedWindows& sim, const ctl::InterfaceRow& tunnel) {
  sim.interfaces.push_back(tunnel);
  ctl::AdapterRecord adapter;
  adapter.ifIndex = tunnel.interfaceIndex;
  adapter.friendlyName = tunnel.alias;
  adapter.operStatus = win::kIfOperStatusUp;
  adapter.gateways = {{true, {10, 252, 252, 1}}};
  sim.adapters.push_back(adapter);
  sim.AddDefaultRoute(tunnel.interfaceIndex, L"10.252.252.1", 0);
  sim.bestInterface = tunnel.interfaceIndex;
}

void NoPhysicalNetwork(SimulatedWindows& sim) {
  sim.adapters.clear();
  sim.routes.clear();
  sim.bestInterface.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Machines, UsableNetworkTest,
    ::testing::Values(
        NetworkCase{"Ethernet", [](SimulatedWindows&, const ctl::InterfaceRow&) {}, true},
        NetworkCase{"NoNetwork", [](SimulatedWindows& sim, const ctl::InterfaceRow&) { NoPhysicalNetwork(sim); }, false},
        NetworkCase{"EthernetDown",
                    [](SimulatedWindows& sim, const ctl::InterfaceRow&) {
                      sim.adapters[0].operStatus = win::kIfOperStatusDown;
                      sim.routes.clear();
                    },
                    false},
        NetworkCase{"OnlyOurTunnel",
                    [](SimulatedWindows& sim, const ctl::InterfaceRow& tunnel) {
                      NoPhysicalNetwork(sim);
                      TunnelCarriesTheDefaultRoute(sim, tunnel);
                    },
                    false},
        NetworkCase{"EthernetUnderOurTunnel", TunnelCarriesTheDefaultRoute, true}),
    [](const ::testing::TestParamInfo<NetworkCase>& info) { return info.param.name; });

TEST(UsableNetworkWithoutTunnelTest, WhereNoTunnelCanBeBuiltTheAnswerIsTrue) {
  std::vector<MethodReply> replies;
  ctl::HandleVpnCallWithoutTunnel(MethodCall("hasUsableNetwork", EncodableValue()),
                                  std::make_unique<MethodResult>([&](std::vector<std::uint8_t> envelope) {
                                    replies.push_back(StandardCodec::decodeEnvelope(envelope));
                                  }));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], MethodReply::success(true));
}

// The host's watch runs every second: how long, in the machine's time, from a move to another network
// until the server routes go through the new gateway. Bounded by one watch period plus the commands.
TEST_F(NetworkWatchTest, ARepinFollowsAGatewayChangeWithinOneWatchPeriod) {
  constexpr std::uint64_t kWatchPeriodMs = 1000;
  std::uint64_t longest = 0;
  std::uint64_t total = 0;
  const std::vector<std::uint64_t> offsets = {1, 250, 500, 750, 999};
  for (const std::uint64_t offset : offsets) {
    FreshMachine();
    Connect(false);
    const std::uint64_t firstTick = sim.nowMs + kWatchPeriodMs;
    std::function<void()> tick = [&] {
      ctl::WatchCores(state, sim);
      sim.PostMessageAt(sim.nowMs + kWatchPeriodMs, tick);
    };
    sim.PostMessageAt(firstTick, tick);
    const std::uint64_t changedAt = firstTick + offset;
    sim.PostMessageAt(changedAt, [&] { SameAdapterNewGateway(L"10.0.0.1"); });
    std::optional<std::uint64_t> repinnedAt;
    while (!repinnedAt && sim.nowMs < changedAt + 5 * kWatchPeriodMs) {
      ctl::PumpFor(sim, 10);
      if (sim.nowMs >= changedAt && HostRoutesVia(L"203.0.113.7", kOldGateway) == 0 &&
          HostRoutesVia(L"203.0.113.8", kOldGateway) == 0) {
        repinnedAt = sim.nowMs;
      }
    }
    ASSERT_TRUE(repinnedAt) << "offset " << offset;
    const std::uint64_t took = *repinnedAt - changedAt;
    longest = std::max(longest, took);
    total += took;
    // One watch period at most, plus two route commands per server.
    EXPECT_LE(took, kWatchPeriodMs + 4 * kCommandRunMs + 2 * ctl::kPumpSliceMs);
  }
  std::cout << "gateway change to routes re-pinned (simulated, 1 s watch, 2 servers, 100 ms per command): "
            << "mean " << total / offsets.size() << " ms, longest " << longest << " ms\n";
  RecordProperty("repin_longest_ms", static_cast<int>(longest));
}

}  // namespace
}  // namespace vesk::testing
