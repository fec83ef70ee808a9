// The Xray path's leak guard on the simulated machine: IPv6 routed onto the tunnel adapter after the IPv4
// routes, gone with the teardown, and nothing left when the start fails on the way.

#include "host/controller/ipv6_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "host/controller/journal_file.h"
#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

class Ipv6GuardTest : public VpnChannelTest {
 protected:
  EncodableMap GuardedXray() const {
    EncodableMap arguments = XrayArguments();
    arguments["leakGuard"] = true;
    return arguments;
  }

  std::vector<ctl::ForwardRow> Ipv6RowsOn(std::uint32_t index) const {
    std::vector<ctl::ForwardRow> rows;
    std::copy_if(sim.routes.begin(), sim.routes.end(), std::back_inserter(rows), [&](const ctl::ForwardRow& row) {
      return !row.destinationIsIpv4 && row.interfaceIndex == index;
    });
    return rows;
  }

  static bool SameRoute(const ctl::ForwardRow& a, const ctl::ForwardRow& b) {
    return a.destinationIsIpv4 == b.destinationIsIpv4 && a.interfaceLuid == b.interfaceLuid &&
           a.interfaceIndex == b.interfaceIndex && a.destination6 == b.destination6 &&
           a.prefixLength == b.prefixLength && a.nextHopIsIpv4 == b.nextHopIsIpv4 && a.nextHop6 == b.nextHop6;
  }
};

TEST_F(Ipv6GuardTest, BothHalvesGoOntoTheAdapterAfterTheIpv4RoutesAndTheStopTakesThemOff) {
  GiveThePhysicalInterfaceIpv6();
  initialRoutes = sim.routes;
  Tun2socksCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", GuardedXray()), kConnected);

  // The tunnel's IPv4 default route first, then ::/1 and 8000::/1, on-link on the adapter.
  ASSERT_EQ(sim.createdForwardRows.size(), 3u);
  EXPECT_TRUE(sim.createdForwardRows[0].destinationIsIpv4);
  EXPECT_TRUE(SameRoute(sim.createdForwardRows[1], Ipv6GuardRow(TunnelRow(), false)));
  EXPECT_TRUE(SameRoute(sim.createdForwardRows[2], Ipv6GuardRow(TunnelRow(), true)));
  EXPECT_EQ(Ipv6RowsOn(kTunnelIndex).size(), 2u);
  // The machine's own IPv6 default route is not touched.
  EXPECT_EQ(Ipv6RowsOn(kPhysicalIndex).size(), 1u);
  // Written down before they were made.
  const std::string luid = std::to_string(TunnelRow().interfaceLuid);
  const std::string& journal = sim.files.at(kJournal);
  EXPECT_NE(journal.find("route6 ::/1 " + luid + "\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("route6 8000::/1 " + luid + "\n"), std::string::npos) << journal;

  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  // Taken off by the teardown itself, before the core and its adapter went.
  EXPECT_EQ(std::count_if(sim.deletedForwardRows.begin(), sim.deletedForwardRows.end(),
                          [](const ctl::ForwardRow& row) { return !row.destinationIsIpv4; }),
            2);
  ExpectNothingLeft();
  EXPECT_EQ(sim.files.count(kJournal), 0u);
}

TEST_F(Ipv6GuardTest, OnlyTheXrayPathWithTheGuardAddsIpv6Routes) {
  struct Case {
    const char* name;
    bool singBox;
    EncodableValue leakGuard;  // none when empty
  };
  const std::vector<Case> cases = {
      {"xray without the key", false, EncodableValue()},
      {"xray with the guard off", false, EncodableValue(false)},
      {"xray with a guard that is no bool", false, EncodableValue("true")},
      // sing-box's document carries strict routing; the host adds nothing.
      {"sing-box with the guard", true, EncodableValue(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    GiveThePhysicalInterfaceIpv6();
    initialRoutes = sim.routes;
    EncodableMap arguments = c.singBox ? SingBoxArguments() : XrayArguments();
    if (c.singBox) {
      SingBoxCreatesItsAdapter();
    } else {
      Tun2socksCreatesItsAdapter();
    }
    if (!c.leakGuard.isNull()) arguments["leakGuard"] = c.leakGuard;
    ASSERT_EQ(Call("startVpn", arguments), kConnected);
    EXPECT_TRUE(Ipv6RowsOn(kTunnelIndex).empty());
    EXPECT_EQ(sim.files.at(kJournal).find("route6"), std::string::npos);
    EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
    ExpectNothingLeft();
  }
}

TEST_F(Ipv6GuardTest, AnAdapterThatTakesNoIpv6) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    MethodReply reply;
  };
  const std::vector<Case> cases = {
      // IPv6 would leave by the physical adapter: the start refuses rather than connect unguarded.
      {"the machine has IPv6",
       [this] {
         GiveThePhysicalInterfaceIpv6();
         sim.interfacesWithoutIpv6.insert(TunnelRow().interfaceLuid);
       },
       Failure(ctl::kIpv6GuardFailed, "create_forward_err=1168")},
      {"the route API refuses",
       [this] {
         GiveThePhysicalInterfaceIpv6();
         // The IPv4 default route then takes the command road.
         sim.createForwardError = win::kErrorAccessDenied;
       },
       Failure(ctl::kIpv6GuardFailed, "create_forward_err=5")},
      // Unknown counts as IPv6 being there.
      {"the IPv6 table cannot be read",
       [this] {
         sim.interfacesWithoutIpv6.insert(TunnelRow().interfaceLuid);
         sim.failingCalls.insert("GetIpv6ForwardTable2");
       },
       Failure(ctl::kIpv6GuardFailed, "create_forward_err=1168")},
      // Nothing to leak: the tunnel comes up without the routes.
      {"the machine has no IPv6", [this] { sim.interfacesWithoutIpv6.insert(TunnelRow().interfaceLuid); }, kConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    c.arrange();
    initialRoutes = sim.routes;
    Tun2socksCreatesItsAdapter();
    EXPECT_EQ(Call("startVpn", GuardedXray()), c.reply);
    EXPECT_TRUE(Ipv6RowsOn(kTunnelIndex).empty());
    if (c.reply == kConnected) EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
    ExpectNothingLeft();
    EXPECT_EQ(sim.files.count(kJournal), 0u);
  }
}

TEST_F(Ipv6GuardTest, ADeleteThatFailsDuringTheStopKeepsItsRoutesInTheJournal) {
  GiveThePhysicalInterfaceIpv6();
  Tun2socksCreatesItsAdapter();
  // The adapter outlives its core here (a core that does not end): its routes would stay.
  sim.Script(L"tun2socks.exe", {.adapterAfterMs = 200, .adapter = TunnelRow()});
  ASSERT_EQ(Call("startVpn", GuardedXray()), kConnected);
  sim.failingCalls.insert("DeleteIpForwardEntry2");
  sim.failingCalls.insert("TerminateProcess");
  Call("stopVpn");
  const auto journal = ctl::ParseJournal(sim.files.at(kJournal));
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->ipv6Routes, (std::vector<ctl::NetworkJournal::Ipv6GuardRoute>{
                                     {false, TunnelRow().interfaceLuid}, {true, TunnelRow().interfaceLuid}}));
}

}  // namespace
}  // namespace vesk::testing
