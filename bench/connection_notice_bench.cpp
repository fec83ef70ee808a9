// How long the application takes to notice that its tunnel is gone, with its real timing: the connection
// monitor of the app library reading the counters of the tunnel controller's dispatcher over a simulated
// Windows machine, and its tunnel check asking a loopback server.
//   - a dead core: sing-box ends at a random moment; the time until the monitor reports it;
//   - a dead but running tunnel: the cores still run but nothing comes back (the check's server turns
//     silent at a random moment); the time until the monitor gives the tunnel up.
// Each iteration is one incident, timed by the wall clock (manual time); the figures are medians.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "app/services/connection_monitor.h"
#include "app/services/tunnel_check.h"
#include "app/services/vpn_service.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "host/controller/controller_state.h"
#include "host/controller/protected_folder.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/vpn_channel.h"
#include "tests/support/windows_sim/simulated_windows.h"

namespace {

using namespace vesk;
namespace ctl = vesk::controller;

constexpr std::uint64_t kCoreLifeMs = 3'600'000;
const std::wstring kBinDir = L"C:\\Program Files\\VeskVPN\\bin";

// A loopback HTTP server that answers every request at once while `answering`, and otherwise accepts the
// connection and says nothing, as a tunnel that swallows traffic does.
class CheckServer {
 public:
  CheckServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          socket->readAll();
          if (!answering) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QUrl url() const { return TunnelCheck::urlFor(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

  bool answering = true;

 private:
  QTcpServer server_;
};

// The controller connected over sing-box on a machine like the tests' one, answering the tunnel channel.
class ConnectedHost {
 public:
  ConnectedHost() {
    sim_.AddInterface(7, L"Ethernet", L"Intel(R) Ethernet Connection", ctl::win::kIfOperStatusUp);
    ctl::AdapterRecord adapter;
    adapter.ifIndex = 7;
    adapter.friendlyName = L"Ethernet";
    adapter.operStatus = ctl::win::kIfOperStatusUp;
    adapter.gateways = {{true, {192, 168, 1, 1}}};
    sim_.adapters.push_back(adapter);
    sim_.AddDefaultRoute(7, L"192.168.1.1", 25);
    sim_.bestInterface = 7;
    for (const wchar_t* name : {L"sing-box.exe", L"wintun.dll"}) sim_.files[kBinDir + L"\\" + name] = "";
    ctl::InterfaceRow tunnel;
    tunnel.interfaceLuid = 0x2000000ull + 12;
    tunnel.interfaceIndex = 12;
    tunnel.alias = L"VeskVPN";
    tunnel.description = L"Wintun Userspace Tunnel";
    tunnel.type = ctl::win::kIfTypePropVirtual;
    tunnel.operStatus = ctl::win::kIfOperStatusUp;
    sim_.Script(L"sing-box.exe", {.runMs = kCoreLifeMs, .adapterAfterPolls = 2, .adapter = tunnel});
    state_.protectedFolder = ctl::InProcessControllerFolder(sim_);
    ctl::StartVpnArguments arguments;
    arguments.configPath = L"C:\\Users\\u\\AppData\\Local\\Temp\\veskvpn_singbox.json";
    arguments.singBox = true;
    arguments.servers = {L"203.0.113.7"};
    connected_ = ctl::StartVpn(state_, sim_, arguments).connected;
    channel_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      sim_.calls.clear();
      ctl::HandleVpnCall(state_, sim_, call, std::move(result));
    });
    VpnService::setMessenger(&messenger_);
  }
  ~ConnectedHost() {
    ctl::StopAll(state_, sim_);
    VpnService::setMessenger(nullptr);
  }
  bool connected() const { return connected_; }
  // The core's whole life passes at once: it has ended.
  void endCore() { sim_.nowMs += kCoreLifeMs; }

 private:
  testing::SimulatedWindows sim_;
  ctl::ControllerState state_;
  QueuedMessenger messenger_;
  MethodChannel channel_{&messenger_, VpnService::kChannelName};
  bool connected_ = false;
};

// Runs the event loop for `ms` milliseconds.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// One incident: the monitor watches a connected tunnel, `breakIt` runs after a random part of `phaseMs`,
// and the time from then until the monitor reports the loss is the figure.
template <typename Break>
void timeIncident(benchmark::State& state, int phaseMs, bool expectStillUp, Break breakIt) {
  for (auto _ : state) {
    ConnectedHost host;
    CheckServer server;
    if (!host.connected()) {
      state.SkipWithError("the simulated start did not connect");
      return;
    }
    ConnectionMonitor monitor([url = server.url()] { return TunnelCheck::probe(url); });
    bool lost = false;
    bool stillUp = false;
    QObject::connect(&monitor, &ConnectionMonitor::connectionLost, [&](const QString&, bool up) {
      lost = true;
      stillUp = up;
    });
    monitor.setConnected(true);
    // Past the start's own check, then a random moment within the period that matters.
    runFor(500 + int(QRandomGenerator::global()->bounded(phaseMs)));
    breakIt(host, server);
    QElapsedTimer clock;
    clock.start();
    while (!lost && clock.elapsed() < 120'000) runFor(5);
    if (!lost || stillUp != expectStillUp) {
      state.SkipWithError("the loss was not reported as expected");
      return;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}

void BM_NoticeADeadCore(benchmark::State& state) {
  timeIncident(state, 1000, false, [](ConnectedHost& host, CheckServer&) { host.endCore(); });
}
BENCHMARK(BM_NoticeADeadCore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_NoticeATunnelThatCarriesNothing(benchmark::State& state) {
  const int period = int(ConnectionMonitor::Timing{}.checkPeriod.count());
  timeIncident(state, period, true, [](ConnectedHost&, CheckServer& server) { server.answering = false; });
}
BENCHMARK(BM_NoticeATunnelThatCarriesNothing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
