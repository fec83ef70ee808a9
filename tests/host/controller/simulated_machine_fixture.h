#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/controller/controller_state.h"
#include "host/controller/protected_folder.h"
#include "tests/support/windows_sim/simulated_windows.h"

namespace vesk::testing {

// A machine with one physical interface ("Ethernet", index 7, gateway 192.168.1.1) that carries
// the default route, the program in C:\Program Files\VeskVPN with its bin folder, and a host with
// administrator rights whose controller has its protected folder.
class SimulatedMachineTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kPhysicalIndex = 7;
  static constexpr std::uint32_t kTunnelIndex = 12;
  inline static const std::wstring kBinDir = L"C:\\Program Files\\VeskVPN\\bin";
  inline static const std::wstring kControllerFolder =
      L"C:\\ProgramData\\VeskVPN\\S-1-5-21-1004336348-1177238915-682003330-1001";
  inline static const std::wstring kJournal = kControllerFolder + L"\\network-journal.txt";

  void SetUp() override {
    sim.AddInterface(kPhysicalIndex, L"Ethernet", L"Intel(R) Ethernet Connection", ctl::win::kIfOperStatusUp);
    ctl::AdapterRecord adapter;
    adapter.ifIndex = kPhysicalIndex;
    adapter.friendlyName = L"Ethernet";
    adapter.operStatus = ctl::win::kIfOperStatusUp;
    adapter.gateways = {{true, {192, 168, 1, 1}}};
    sim.adapters.push_back(adapter);
    sim.AddDefaultRoute(kPhysicalIndex, L"192.168.1.1", 25);
    sim.bestInterface = kPhysicalIndex;
    state.protectedFolder = ctl::InProcessControllerFolder(sim);
    ASSERT_EQ(state.protectedFolder, kControllerFolder);
    // Made before the test; what the test looks at starts after it.
    sim.calls.clear();
  }

  ctl::InterfaceRow TunnelRow(std::uint32_t operStatus = ctl::win::kIfOperStatusUp) const {
    ctl::InterfaceRow row;
    row.interfaceLuid = 0x2000000ull + kTunnelIndex;
    row.interfaceIndex = kTunnelIndex;
    row.alias = L"VeskVPN";
    row.description = L"Wintun Userspace Tunnel";
    row.type = ctl::win::kIfTypePropVirtual;
    row.operStatus = operStatus;
    return row;
  }

  void AddTunnel(std::uint32_t operStatus = ctl::win::kIfOperStatusUp) { sim.interfaces.push_back(TunnelRow(operStatus)); }

  // The physical interface's IPv6 default route (through its router's link-local address): IPv6 that
  // could leave around the tunnel.
  void GiveThePhysicalInterfaceIpv6() {
    ctl::ForwardRow row;
    row.interfaceLuid = sim.interfaces.front().interfaceLuid;
    row.interfaceIndex = kPhysicalIndex;
    row.destinationIsIpv4 = false;
    row.nextHopIsIpv4 = false;
    row.nextHop6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    sim.routes.push_back(row);
  }

  // One of the IPv6 leak guard's routes (::/1, or 8000::/1 for the upper half), on-link on `adapter`.
  static ctl::ForwardRow Ipv6GuardRow(const ctl::InterfaceRow& adapter, bool upperHalf) {
    ctl::ForwardRow row;
    row.interfaceLuid = adapter.interfaceLuid;
    row.interfaceIndex = adapter.interfaceIndex;
    row.destinationIsIpv4 = false;
    if (upperHalf) row.destination6[0] = 0x80;
    row.prefixLength = 1;
    row.nextHopIsIpv4 = false;
    return row;
  }
  // The cores make the adapter as on Windows, and it goes away with them.
  void SingBoxCreatesItsAdapter(int afterPolls = 3) {
    sim.Script(L"sing-box.exe", {.adapterAfterPolls = afterPolls, .adapter = TunnelRow()});
  }
  void Tun2socksCreatesItsAdapter(std::uint32_t operStatus = ctl::win::kIfOperStatusUp) {
    sim.Script(L"tun2socks.exe", {.adapterAfterMs = 200, .adapter = TunnelRow(operStatus)});
  }

  // A new machine and an empty record, set up as at the start of the test (for tables of cases).
  void FreshMachine() {
    sim = SimulatedWindows();
    state = {};
    SetUp();
  }

  // The record holds nothing the teardown would have to undo, and no handle is left open but the
  // cores' job, which lives as long as the host.
  void ExpectIdle() {
    EXPECT_TRUE(state.IsIdle());
    EXPECT_EQ(sim.OpenHandleCount(), state.coreJob != ctl::kNoHandle ? 1u : 0u);
    EXPECT_EQ(sim.badCloses, 0);
  }

  SimulatedWindows sim;
  ctl::ControllerState state;
};

}  // namespace vesk::testing
