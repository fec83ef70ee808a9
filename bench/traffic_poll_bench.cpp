// The dashboard's once-a-second counter poll, end to end on one event loop: the connection service's
// "getVpnTrafficStats" through the standard codec and the queued messenger, answered by the tunnel
// controller's dispatcher over a simulated Windows machine with the tunnel adapter up. The second case
// adds what the dashboard does with the answer (formatting and the strip's labels).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <qcoro/qcorotask.h>

#include "app/screens/home_dashboard_tab.h"
#include "app/services/vpn_service.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "host/controller/controller_state.h"
#include "host/controller/vpn_channel.h"
#include "tests/support/windows_sim/simulated_windows.h"

namespace {

using namespace vesk;
namespace ctl = vesk::controller;

// The host side: the controller's dispatcher over a machine whose "VeskVPN" adapter carries traffic.
class SimulatedHost {
 public:
  SimulatedHost() {
    auto& row = sim_.AddInterface(42, L"VeskVPN", L"Wintun Userspace Tunnel", ctl::win::kIfOperStatusUp);
    row.type = ctl::win::kIfTypePropVirtual;
    row.inOctets = 987654321;
    row.outOctets = 123456789;
    row.inUcastPkts = 654321;
    row.outUcastPkts = 123456;
    channel_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      sim_.calls.clear();  // the machine's journal would otherwise grow with every poll
      ctl::HandleVpnCall(state_, sim_, call, std::move(result));
    });
    VpnService::setMessenger(&messenger_);
  }
  ~SimulatedHost() { VpnService::setMessenger(nullptr); }

 private:
  QueuedMessenger messenger_;
  MethodChannel channel_{&messenger_, VpnService::kChannelName};
  testing::SimulatedWindows sim_;
  ctl::ControllerState state_;
};

void BM_CounterPollOverSimulatedController(benchmark::State& state) {
  SimulatedHost host;
  for (auto _ : state) {
    const VpnTrafficStats stats = QCoro::waitFor(VpnService::getTrafficStats());
    if (stats.rxPackets != 654321) state.SkipWithError("unexpected counters");
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_CounterPollOverSimulatedController)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_DashboardPollOverSimulatedController(benchmark::State& state) {
  SimulatedHost host;
  HomeDashboardTab::Inputs inputs;
  inputs.config = QStringLiteral("vless://u@127.0.0.1:443");
  inputs.connected = true;
  HomeDashboardTab tab(std::move(inputs));
  tab.resize(700, 720);
  tab.show();
  for (auto _ : state) {
    // What the connection's monitor does each period, and the tab's share of it.
    tab.setStats(QCoro::waitFor(VpnService::readTraffic()).stats);
    if (tab.stats().rxPackets != 654321) state.SkipWithError("unexpected counters");
  }
}
BENCHMARK(BM_DashboardPollOverSimulatedController)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
