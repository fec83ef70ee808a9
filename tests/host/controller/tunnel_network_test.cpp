/*
 * Runs the functions that find the tunnel adapter and the physical gateway, configure the tunnel
 * and undo its routes, all against a simulated machine. The fixture supplies two shared objects:
 * sim holds the interface, adapter and route tables, a clock, and a log of calls and launched
 * commands, while state holds what the controller recorded. A typical test shapes the tables or
 * makes a named call fail, runs one function, then compares the commands, the clock and the record
 * with exact values. Setup and cleanup are often tested as a pair, because cleanup builds its
 * commands from what setup left in state.
 */
#include "host/controller/tunnel_network.h"

#include "host/controller/core_processes.h"

#include <gtest/gtest.h>

#include "host/controller/wide_text.h"
#include "tests/host/controller/simulated_machine_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

const std::wstring kSetAddress =
    L"netsh interface ipv4 set address name=\"VeskVPN\" source=static addr=10.252.252.2 mask=255.255.255.252 "
    L"gateway=none store=active";
// Unlike kSetAddress this carries the cmd.exe prefix, so it is compared with commandLine. The
// three netsh commands are joined by a single &, which runs the next one even when the one before
// failed, and together they count as one launch.
const std::wstring kDnsLine =
    L"cmd.exe /c netsh interface ipv4 set dnsservers name=\"VeskVPN\" source=static addr=1.1.1.1 register=none "
    L"validate=no & netsh interface ipv4 add dnsservers name=\"VeskVPN\" address=8.8.8.8 index=2 validate=no & "
    L"netsh interface ipv6 delete dnsservers name=\"VeskVPN\" address=all validate=no";

class TunnelNetworkTest : public SimulatedMachineTest {
 protected:
  // Only the table steps of FindTunnelAdapter: the alias lookup fails.
  void WithoutAliasLookup() { sim.failingCalls.insert("ConvertInterfaceAliasToLuid"); }
  // A single valid IPv4 literal, so a successful setup adds exactly one host route.
  std::vector<std::wstring> Servers() const { return {L"203.0.113.7"}; }
};

TEST_F(TunnelNetworkTest, FindTunnelAdapterByAliasLookup) {
  AddTunnel();
  const auto found = ctl::FindTunnelAdapter(sim);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index, kTunnelIndex);
  EXPECT_EQ(found->luid, TunnelRow().interfaceLuid);
}

// With the alias lookup failing, the match has to come from the interface table. A tunnel that is
// down must still be found, since ConfigureTunnel assigns the address before the adapter comes up;
// only the not-present status rules it out.
TEST_F(TunnelNetworkTest, FindTunnelAdapterByAliasWhileDownAsLongAsPresent) {
  WithoutAliasLookup();
  AddTunnel(win::kIfOperStatusDown);
  ASSERT_TRUE(ctl::FindTunnelAdapter(sim));
  EXPECT_EQ(ctl::FindTunnelAdapter(sim)->index, kTunnelIndex);
  sim.interfaces.back().operStatus = win::kIfOperStatusNotPresent;
  EXPECT_FALSE(ctl::FindTunnelAdapter(sim));
}

// Ranks the candidates step by step: an active tunnel alias, then an active Wintun adapter, then a
// tunnel alias that is down. Within the Wintun group the higher index wins, here 30 over 15, and
// the upper-case description shows that the match ignores case.
TEST_F(TunnelNetworkTest, FindTunnelAdapterTakesTheHighestIndexOfTwoWintunAdapters) {
  WithoutAliasLookup();
  sim.AddInterface(30, L"Other VPN", L"Wintun Userspace Tunnel", win::kIfOperStatusUp);
  sim.AddInterface(15, L"Another", L"WINTUN Userspace Tunnel", win::kIfOperStatusUp);
  EXPECT_EQ(ctl::FindTunnelAdapter(sim)->index, 30u);
  // An active Wintun adapter comes before a tunnel alias that is down.
  sim.AddInterface(40, L"VeskVPN", L"Wintun", win::kIfOperStatusDown);
  // Index 40 is higher than 30 and carries the tunnel's alias, but being down it loses to the
  // active adapter.
  EXPECT_EQ(ctl::FindTunnelAdapter(sim)->index, 30u);
  // An active alias comes first of all.
  sim.AddInterface(9, L"veskvpn", L"TAP", win::kIfOperStatusDormant);
  // Dormant counts as active here. The alias matches regardless of case, and neither the TAP
  // description nor the low index 9 matters once the alias is active.
  EXPECT_EQ(ctl::FindTunnelAdapter(sim)->index, 9u);
}

// Three ways to get no result: a matching, active row whose index is 0, a table without rows, and
// a table that cannot be read.
TEST_F(TunnelNetworkTest, FindTunnelAdapterRejectsIndexZeroEmptyAndFailedTables) {
  WithoutAliasLookup();
  sim.AddInterface(0, L"Zero", L"Wintun Userspace Tunnel", win::kIfOperStatusUp);
  EXPECT_FALSE(ctl::FindTunnelAdapter(sim));
  sim.interfaces.clear();
  EXPECT_FALSE(ctl::FindTunnelAdapter(sim));
  // A usable row is put back first, so the last check can fail only because of the table call.
  AddTunnel();
  sim.failingCalls.insert("GetIfTable2");
  EXPECT_FALSE(ctl::FindTunnelAdapter(sim));
}

// The filler rows take indexes 101 to 50100 and none of them qualifies. The wanted row is the last
// one added and has the lowest index, so the search has to read the table to its end.
TEST_F(TunnelNetworkTest, FindTunnelAdapterInAHugeTable) {
  WithoutAliasLookup();
  for (std::uint32_t i = 1; i <= 50000; ++i) {
    sim.AddInterface(100 + i, L"if" + std::to_wstring(i), L"Ethernet", win::kIfOperStatusUp);
  }
  sim.AddInterface(5, L"Vesk", L"Wintun", win::kIfOperStatusUp);
  EXPECT_EQ(ctl::FindTunnelAdapter(sim)->index, 5u);
}

// The alias ends up inside a quoted name on a cmd.exe line. A quote would end that name early, and
// the other listed characters have a meaning of their own to the shell, so such an alias is
// replaced by the fixed name, as are an empty alias and an unknown LUID.
TEST_F(TunnelNetworkTest, AliasForLuidFallsBackToTheTunnelName) {
  AddTunnel();
  const std::uint64_t luid = TunnelRow().interfaceLuid;
  EXPECT_EQ(ctl::AliasForLuid(sim, luid), L"VeskVPN");
  sim.interfaces.back().alias = L"VeskVPN 2";
  EXPECT_EQ(ctl::AliasForLuid(sim, luid), L"VeskVPN 2");
  for (const wchar_t* unsafe : {L"a\"b", L"a&b", L"a|b", L"a<b", L"a>b", L"a^b", L"a%b", L""}) {
    sim.interfaces.back().alias = unsafe;
    EXPECT_EQ(ctl::AliasForLuid(sim, luid), L"VeskVPN") << ctl::WideToUtf8(unsafe);
  }
  EXPECT_EQ(ctl::AliasForLuid(sim, 0x999), L"VeskVPN");
}

TEST_F(TunnelNetworkTest, FindPhysicalAliasRetriesOnceWithTheSizeTheCallAsksFor) {
  // More than the 15000 bytes of the first call, so that call reports the needed size and the
  // second is made with exactly 20000.
  sim.adaptersBufferNeeded = 20000;
  EXPECT_EQ(ctl::FindPhysicalAlias(sim), L"Ethernet");
  EXPECT_NE(std::find(sim.calls.begin(), sim.calls.end(), "GetAdaptersAddresses flags=14 size=15000"), sim.calls.end());
  EXPECT_NE(std::find(sim.calls.begin(), sim.calls.end(), "GetAdaptersAddresses flags=14 size=20000"), sim.calls.end());
}

// Breaks one condition at a time and repairs it before the next: adapter down, best interface 0,
// no best interface, adapter list unreadable. Without the repairs a later check would pass because
// of an earlier fault.
TEST_F(TunnelNetworkTest, FindPhysicalAliasIsEmptyWithoutAnUpInterface) {
  sim.adapters[0].operStatus = win::kIfOperStatusDown;
  EXPECT_EQ(ctl::FindPhysicalAlias(sim), L"");
  sim.adapters[0].operStatus = win::kIfOperStatusUp;
  sim.bestInterface = 0;
  EXPECT_EQ(ctl::FindPhysicalAlias(sim), L"");
  sim.bestInterface.reset();
  EXPECT_EQ(ctl::FindPhysicalAlias(sim), L"");
  sim.bestInterface = kPhysicalIndex;
  sim.failingCalls.insert("GetAdaptersAddresses");
  EXPECT_EQ(ctl::FindPhysicalAlias(sim), L"");
}

TEST_F(TunnelNetworkTest, FindGatewayStageOneSkipsIpv6Gateways) {
  // The IPv6 entry stands first, so simply taking the first gateway would fail here. The
  // lower-case alias in the call below must still match the adapter named Ethernet.
  sim.adapters[0].gateways = {{false, {}}, {true, {192, 168, 1, 254}}};
  EXPECT_EQ(ctl::FindGateway(sim, L"ethernet"), L"192.168.1.254");
  EXPECT_NE(std::find(sim.calls.begin(), sim.calls.end(), "GetAdaptersAddresses flags=142 size=32000"), sim.calls.end());
}

TEST_F(TunnelNetworkTest, FindGatewayStageTwoUsesTheInterfacesDefaultRoute) {
  // With no gateway on the adapter itself, stage one has nothing to return and the route table
  // decides.
  sim.adapters[0].gateways.clear();
  sim.routes[0].nextHop = {192, 168, 1, 253};
  sim.AddDefaultRoute(3, L"10.9.9.9", 1);  // lower metric, other interface: not stage 2
  EXPECT_EQ(ctl::FindGateway(sim, L"Ethernet"), L"192.168.1.253");
}

// An empty alias goes straight to the search over all default routes. The two metric 0 routes drop
// out as tunnels, one by its adapter description and one by its alias, and the metric 1 route
// drops out for lack of a next hop. That leaves 35, 25 and 25, so the first 25 wins.
TEST_F(TunnelNetworkTest, FindGatewayStageThreeTakesTheLowestMetricOutsideTunnels) {
  sim.routes.clear();
  sim.AddInterface(8, L"Wi-Fi", L"Wireless", win::kIfOperStatusUp);
  sim.AddInterface(20, L"Other", L"Wintun Userspace Tunnel", win::kIfOperStatusUp);
  sim.AddInterface(21, L"VeskVPN", L"TAP", win::kIfOperStatusUp);
  sim.AddDefaultRoute(20, L"10.252.252.1", 0);
  sim.AddDefaultRoute(21, L"10.252.252.1", 0);
  sim.AddDefaultRoute(kPhysicalIndex, L"192.168.1.1", 35);
  sim.AddDefaultRoute(8, L"10.0.0.1", 25);
  sim.AddDefaultRoute(8, L"10.0.0.2", 25);  // equal metric: the first wins
  sim.AddDefaultRoute(8, L"0.0.0.0", 1);    // on-link, no next hop
  EXPECT_EQ(ctl::FindGateway(sim, L""), L"10.0.0.1");
  // A route whose interface cannot be read is no tunnel.
  sim.AddDefaultRoute(99, L"172.16.0.1", 5);
  // Metric 5 now beats 25, although index 99 has no row in the interface table.
  EXPECT_EQ(ctl::FindGateway(sim, L""), L"172.16.0.1");
  // An alias whose adapter lists nothing falls through to this stage as well.
  EXPECT_EQ(ctl::FindGateway(sim, L"Bluetooth"), L"172.16.0.1");
}

TEST_F(TunnelNetworkTest, FindGatewayFailsWithoutAnyDefaultRoute) {
  sim.adapters[0].gateways.clear();
  sim.routes.clear();
  EXPECT_FALSE(ctl::FindGateway(sim, L"Ethernet"));
  // The same result is required when the tables cannot be read at all as when they are merely
  // empty.
  sim.failingCalls = {"GetAdaptersAddresses", "GetIpForwardTable2"};
  EXPECT_FALSE(ctl::FindGateway(sim, L"Ethernet"));
}

TEST_F(TunnelNetworkTest, SetTunnelDnsRunsItsOwnLineAndWaitsEightSeconds) {
  // The command never ends by itself, so the clock shows the wait limit: 8000 ms and no more.
  sim.Script(L"dnsservers", {.runMs = kNever});
  ctl::SetTunnelDns(state, sim, L"");
  ASSERT_EQ(sim.launches.size(), 1u);
  EXPECT_EQ(sim.launches[0].commandLine, kDnsLine);
  EXPECT_EQ(sim.nowMs, 8000u);
  // An alias containing a quote gives the same line as an empty one, because both fall back to
  // VeskVPN.
  ctl::SetTunnelDns(state, sim, L"Vesk\"VPN");
  EXPECT_EQ(sim.launches[1].commandLine, kDnsLine);
  // Each program by its System32 path; the interpreter without AutoRun, taking the line whole.
  const std::wstring netsh = L"\"C:\\Windows\\system32\\netsh.exe\"";
  EXPECT_EQ(sim.launches[0].applicationName, L"C:\\Windows\\system32\\cmd.exe");
  // With /s the interpreter strips only the outermost pair of quotes, so the inner quotes around
  // the program paths and the adapter name survive.
  EXPECT_EQ(sim.launches[0].rawCommandLine,
            L"\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"" + netsh +
                L" interface ipv4 set dnsservers name=\"VeskVPN\" source=static addr=1.1.1.1 register=none validate=no & " +
                netsh + L" interface ipv4 add dnsservers name=\"VeskVPN\" address=8.8.8.8 index=2 validate=no & " + netsh +
                L" interface ipv6 delete dnsservers name=\"VeskVPN\" address=all validate=no\"");
  // One entry per call, holding the alias actually used in the command and not the one passed in.
  EXPECT_EQ(state.journal.dnsAliases, (std::vector<std::wstring>{L"VeskVPN", L"VeskVPN"}));

  // Without System32 nothing runs: no program is looked up elsewhere.
  sim.failingCalls.insert("GetSystemDirectoryW");
  ctl::SetTunnelDns(state, sim, L"");
  ctl::RunHidden(sim, L"route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1");
  EXPECT_EQ(sim.launches.size(), 2u);
}

// Of five entries three remain: the empty one and the one with trailing text are dropped, while
// the repeated address is kept. Every kept entry is one route command and one record, so cleanup
// issues two deletes for each, six in all.
TEST_F(TunnelNetworkTest, AddBypassRoutesRecordsEveryValidAddressInOrderWithDuplicates) {
  const std::vector<std::wstring> servers = {L"203.0.113.7", L"", L"1.2.3.4 & calc", L"203.0.113.7", L"198.51.100.20"};
  ASSERT_TRUE(ctl::AddBypassRoutes(state, sim, servers, L"Ethernet", L"192.168.1.1"));
  EXPECT_EQ(sim.HiddenCommands(), (std::vector<std::wstring>{L"route add 203.0.113.7 mask 255.255.255.255 192.168.1.1",
                                                             L"route add 203.0.113.7 mask 255.255.255.255 192.168.1.1",
                                                             L"route add 198.51.100.20 mask 255.255.255.255 192.168.1.1"}));
  EXPECT_EQ(state.bypassIps, (std::vector<std::wstring>{L"203.0.113.7", L"203.0.113.7", L"198.51.100.20"}));
  // Alias and gateway are stored beside the addresses because the delete commands below need both.
  EXPECT_EQ(state.physicalAlias, L"Ethernet");
  EXPECT_EQ(state.gatewayIp, L"192.168.1.1");

  sim.launches.clear();
  ctl::CleanupRoutes(state, sim);
  EXPECT_EQ(sim.HiddenCommands(),
            (std::vector<std::wstring>{L"netsh interface ipv4 delete route 203.0.113.7/32 \"Ethernet\" 192.168.1.1",
                                       L"route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1",
                                       L"netsh interface ipv4 delete route 203.0.113.7/32 \"Ethernet\" 192.168.1.1",
                                       L"route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1",
                                       L"netsh interface ipv4 delete route 198.51.100.20/32 \"Ethernet\" 192.168.1.1",
                                       L"route delete 198.51.100.20 mask 255.255.255.255 192.168.1.1"}));
  ExpectIdle();
}

TEST_F(TunnelNetworkTest, AddBypassRoutesFailsWithoutServersOrGateway) {
  EXPECT_FALSE(ctl::AddBypassRoutes(state, sim, {}, L"Ethernet", L"192.168.1.1"));
  EXPECT_FALSE(ctl::AddBypassRoutes(state, sim, Servers(), L"Ethernet", L""));
  // A host name is not resolved; only IPv4 literals count, so this list is as good as empty.
  EXPECT_FALSE(ctl::AddBypassRoutes(state, sim, {L"", L"example.com"}, L"Ethernet", L"192.168.1.1"));
  EXPECT_TRUE(sim.launches.empty());
  ctl::CleanupRoutes(state, sim);
  EXPECT_TRUE(sim.launches.empty());
}

// The alias appears only in the netsh delete. The route add and route delete commands name just
// address, mask and gateway, so the host route can still be added and removed.
TEST_F(TunnelNetworkTest, AnUnsafePhysicalAliasSkipsOnlyTheNetshDelete) {
  ASSERT_TRUE(ctl::AddBypassRoutes(state, sim, Servers(), L"Eth & calc", L"192.168.1.1"));
  sim.launches.clear();
  ctl::CleanupRoutes(state, sim);
  EXPECT_EQ(sim.HiddenCommands(), std::vector<std::wstring>{L"route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1"});
}

TEST_F(TunnelNetworkTest, CleanupRoutesWithEmptyBookkeepingMakesNoCall) {
  ctl::CleanupRoutes(state, sim);
  // Checks calls and not just launches: with nothing recorded, cleanup must not even query the
  // system.
  EXPECT_TRUE(sim.calls.empty());
}

TEST_F(TunnelNetworkTest, ConfigureTunnelThroughTheRouteApi) {
  AddTunnel(win::kIfOperStatusDown);
  // The adapter comes up only once the address command starts, so setup has to issue that command
  // before it waits for the up status.
  sim.Script(L"set address", {.runMs = 0, .onStart = [&] { sim.interfaces.back().operStatus = win::kIfOperStatusUp; }});
  ASSERT_TRUE(ctl::ConfigureTunnel(state, sim, L"Ethernet", {L"203.0.113.7", L"bogus"}));

  // Address, DNS and host route, in that order. The default route adds no fourth command because
  // the route API creates it.
  ASSERT_EQ(sim.launches.size(), 3u);
  EXPECT_EQ(sim.launches[0].commandLine, L"cmd.exe /c " + kSetAddress);
  EXPECT_EQ(sim.launches[1].commandLine, kDnsLine);
  EXPECT_EQ(sim.launches[2].commandLine, L"cmd.exe /c route add 203.0.113.7 mask 255.255.255.255 192.168.1.1");
  ASSERT_EQ(sim.createdForwardRows.size(), 1u);
  const ctl::ForwardRow& row = sim.createdForwardRows[0];
  EXPECT_EQ(row.interfaceLuid, TunnelRow().interfaceLuid);
  EXPECT_EQ(row.interfaceIndex, kTunnelIndex);
  EXPECT_EQ(row.destination, (ctl::Ipv4Address{0, 0, 0, 0}));
  EXPECT_EQ(row.prefixLength, 0);
  EXPECT_EQ(row.nextHop, (ctl::Ipv4Address{10, 252, 252, 1}));
  EXPECT_EQ(row.validLifetime, 0xFFFFFFFFu);
  EXPECT_EQ(row.preferredLifetime, 0xFFFFFFFFu);
  EXPECT_EQ(row.metric, 0u);
  EXPECT_EQ(row.protocol, win::kMibIpProtoNetMgmt);
  EXPECT_EQ(row.origin, win::kNlroManual);
  EXPECT_EQ(sim.deletedForwardRows.size(), 1u);  // the delete before the create
  EXPECT_TRUE(state.defaultRouteAdded);
  EXPECT_TRUE(state.defaultRouteViaApi);
  // The whole row is saved so that cleanup can delete exactly the route that was created.
  EXPECT_EQ(state.savedDefaultRoute, row);
  EXPECT_EQ(state.tunAlias, L"VeskVPN");
  EXPECT_EQ(state.bypassIps, std::vector<std::wstring>{L"203.0.113.7"});
  EXPECT_TRUE(state.lastFailureCode.empty());

  sim.launches.clear();
  ctl::CleanupRoutes(state, sim);
  EXPECT_EQ(sim.deletedForwardRows.back(), row);
  EXPECT_EQ(sim.HiddenCommands(),
            (std::vector<std::wstring>{L"netsh interface ipv4 delete route 203.0.113.7/32 \"Ethernet\" 192.168.1.1",
                                       L"route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1"}));
  ExpectIdle();
  EXPECT_TRUE(sim.routes.size() == 1u);  // only the physical default route is left
}

// The attempts differ in one field each: first the LUID with the NetMgmt protocol, then the LUID
// zeroed so that only the index names the interface, then the LUID again with the NtStatic
// protocol.
TEST_F(TunnelNetworkTest, RouteApiRefusingAllThreeAttemptsFallsBackToNetsh) {
  AddTunnel();
  sim.createForwardError = win::kErrorAccessDenied;
  sim.routeCommandWorks = false;  // only netsh makes the route
  ASSERT_TRUE(ctl::ConfigureTunnel(state, sim, L"Ethernet", Servers()));

  ASSERT_EQ(sim.createdForwardRows.size(), 3u);
  EXPECT_EQ(sim.createdForwardRows[0].interfaceLuid, TunnelRow().interfaceLuid);
  EXPECT_EQ(sim.createdForwardRows[1].interfaceLuid, 0u);
  EXPECT_EQ(sim.createdForwardRows[1].protocol, win::kMibIpProtoNetMgmt);
  EXPECT_EQ(sim.createdForwardRows[2].interfaceLuid, TunnelRow().interfaceLuid);
  EXPECT_EQ(sim.createdForwardRows[2].protocol, win::kMibIpProtoNtStatic);
  const auto commands = sim.HiddenCommands();
  // Guards the index below: size() is unsigned, so subtracting 2 from a shorter list would wrap
  // around.
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[commands.size() - 2],
            L"netsh interface ipv4 add route 0.0.0.0/0 \"VeskVPN\" 10.252.252.1 metric=0 store=active");
  // The route command follows even though netsh has already made the route; both are issued before
  // the result counts.
  EXPECT_EQ(commands.back(), L"route add 0.0.0.0 mask 0.0.0.0 10.252.252.1 metric 0 IF 12");
  EXPECT_TRUE(state.defaultRouteAdded);
  EXPECT_FALSE(state.defaultRouteViaApi);

  sim.launches.clear();
  ctl::CleanupRoutes(state, sim);
  // With defaultRouteViaApi false, cleanup removes the default route through netsh, and does so
  // before the host routes.
  EXPECT_EQ(sim.HiddenCommands().front(), L"netsh interface ipv4 delete route 0.0.0.0/0 \"VeskVPN\" 10.252.252.1");
  ExpectIdle();
}

// All three ways to make the default route are disabled, so setup polls for it until it gives up:
// twelve checks at 200 ms make 2400 ms, plus the time of the commands. A failure this late must
// also undo the host route already added.
TEST_F(TunnelNetworkTest, DefaultRouteThatNeverAppearsFailsWithTheLastRouteApiError) {
  AddTunnel();
  sim.routeApiPresent = false;  // as under Wine
  sim.routeCommandWorks = false;
  sim.netshRouteWorks = false;
  EXPECT_FALSE(ctl::ConfigureTunnel(state, sim, L"Ethernet", Servers()));
  EXPECT_EQ(state.lastFailureCode, "ipv4_default_route_failed");
  EXPECT_EQ(state.lastFailureDetail, "create_forward_err=127");
  // The host routes of the attempt were removed again.
  EXPECT_EQ(sim.HiddenCommands().back(), L"route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1");
  // Twelve checks, and seven commands: address, DNS, host route, the two default-route commands, and
  // the two that remove the host route.
  EXPECT_EQ(sim.nowMs, 12u * 200u + 7 * kCommandRunMs);
  ExpectIdle();
}

TEST_F(TunnelNetworkTest, AnAdapterThatNeverComesUpGetsTenAddressCommands) {
  AddTunnel(win::kIfOperStatusDown);
  EXPECT_FALSE(ctl::ConfigureTunnel(state, sim, L"Ethernet", Servers()));
  EXPECT_EQ(state.lastFailureCode, "tun_interface_not_up");
  EXPECT_EQ(state.lastFailureDetail, "");
  // The list holds nothing but address commands, so DNS and routes are not touched until the
  // adapter is up. Ten tries have nine pauses of 350 ms between them, 3150 ms in total, with none
  // after the last.
  EXPECT_EQ(sim.HiddenCommands(), std::vector<std::wstring>(10, kSetAddress));
  EXPECT_EQ(sim.nowMs, 9u * 350u + 10 * kCommandRunMs);
  ExpectIdle();
}

TEST_F(TunnelNetworkTest, ConfigureTunnelArgumentAndGatewayFailures) {
  EXPECT_FALSE(ctl::ConfigureTunnel(state, sim, L"", Servers()));
  EXPECT_EQ(state.lastFailureCode, "invalid_args");
  EXPECT_FALSE(ctl::ConfigureTunnel(state, sim, L"Ethernet", {}));
  EXPECT_EQ(state.lastFailureCode, "invalid_args");
  // Both sources have to go, since any default route left in the table would still supply a
  // gateway in the later stages. The failure comes before any command is launched.
  sim.adapters[0].gateways.clear();
  sim.routes.clear();
  EXPECT_FALSE(ctl::ConfigureTunnel(state, sim, L"Ethernet", Servers()));
  EXPECT_EQ(state.lastFailureCode, "no_ipv4_gateway");
  EXPECT_TRUE(sim.launches.empty());
  ExpectIdle();
}

TEST_F(TunnelNetworkTest, ConfigureTunnelNeverPutsAnUnsafeTunnelAliasIntoACommand) {
  WithoutAliasLookup();
  sim.AddInterface(kTunnelIndex, L"x\" & calc & \"", L"Wintun Userspace Tunnel", win::kIfOperStatusUp);
  // Refusing the API forces the netsh fallback, so the default-route command that names the
  // adapter is checked as well.
  sim.createForwardError = win::kErrorAccessDenied;
  ASSERT_TRUE(ctl::ConfigureTunnel(state, sim, L"Ethernet", Servers()));
  for (const std::wstring& line : sim.CommandLines()) EXPECT_EQ(line.find(L"calc"), std::wstring::npos);
  EXPECT_EQ(state.tunAlias, L"VeskVPN");
}

TEST_F(TunnelNetworkTest, SingBoxAdapterWait) {
  // The adapter shows up on the third poll. Two pauses of 400 ms lie before it, hence 800 ms on
  // the clock.
  sim.Script(L"sing-box.exe", {.adapterAfterPolls = 3, .adapter = TunnelRow()});
  ctl::ProcessInformation info;
  ASSERT_TRUE(sim.CreateProcessW(nullptr, L"\"sing-box.exe\" run", false, 0, nullptr, nullptr, {}, info));
  state.singboxProcess = info.process;
  const auto found = ctl::WaitForSingBoxAdapter(state, sim);
  EXPECT_EQ(found.outcome, ctl::AdapterWaitOutcome::kFound);
  EXPECT_EQ(sim.nowMs, 2u * 400u);
}

// The wait watches the process as well as the adapter: an exit ends it early and passes on the
// exit code, while a process that keeps running without an adapter uses up the full 80 × 400 =
// 32000 ms.
TEST_F(TunnelNetworkTest, SingBoxAdapterWaitReportsAnExitAndATimeout) {
  ctl::ProcessInformation info;
  sim.Script(L"exits", {.exitCode = 1, .exitAfterPolls = 4});
  ASSERT_TRUE(sim.CreateProcessW(nullptr, L"exits", false, 0, nullptr, nullptr, {}, info));
  state.singboxProcess = info.process;
  auto result = ctl::WaitForSingBoxAdapter(state, sim);
  EXPECT_EQ(result.outcome, ctl::AdapterWaitOutcome::kCoreExited);
  EXPECT_EQ(result.exitCode, 1u);

  // Resets the clock so that the time below covers the second wait alone.
  sim.nowMs = 0;
  ASSERT_TRUE(sim.CreateProcessW(nullptr, L"runs", false, 0, nullptr, nullptr, {}, info));
  state.singboxProcess = info.process;
  result = ctl::WaitForSingBoxAdapter(state, sim);
  EXPECT_EQ(result.outcome, ctl::AdapterWaitOutcome::kTimedOut);
  EXPECT_EQ(sim.nowMs, 80u * 400u);

  // Without a process handle the wait reports an exited core with code 0, so code 0 alone does not
  // prove that a process ran and ended.
  state.singboxProcess = ctl::kNoHandle;
  result = ctl::WaitForSingBoxAdapter(state, sim);
  EXPECT_EQ(result.outcome, ctl::AdapterWaitOutcome::kCoreExited);
  EXPECT_EQ(result.exitCode, 0u);
}

}  // namespace
}  // namespace vesk::testing
