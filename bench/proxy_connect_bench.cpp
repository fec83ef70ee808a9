// Proxy mode on Linux with the real core: the development backend's VLESS server (v2ray, ws+tls) started
// once, and the real ProxyController starting the core found on VESK_PROXY_CORE or PATH with the app's own
// document for a device's link. The desktop proxy is the real one with no desktop tools, so it answers
// "none" and never touches a desktop setting.
//   - BM_ProxyConnect: one connect as the app does it: "getProxyCore", fresh loopback ports, the document
//     written owner-only, "startVpn" until "connected": true (the "stopVpn" after it is not timed).
//     Counters: get_core_ms and start_vpn_ms, the two calls' parts of it (the start waits for the
//     inbound's port, checked every 100 ms); first_byte_ms, the first answer byte of GET /vpn-check
//     through the HTTP inbound right after the connect (a fresh ws+tls connection to the server included).
//   - BM_Fetch20MiBThroughProxyVsDirect: 20 MiB of /vpn-only/bytes through the HTTP inbound (timed), and
//     in the same repetition the same download straight from the backend on loopback from 127.0.0.2;
//     counters direct_ms and through_over_direct (the pair's ratio). Every download's length and bytes are
//     checked outside the timing.
// Each repetition is one wall-clock measurement (manual time); quote the medians, with min and max (the
// "CPU" column is this process alone, not the cores). The machine's load changes the figures: the
// header's load average says what it was.
// Run inside a network namespace that has only loopback (it refuses otherwise), from the bench build; the
// controller's own log lines go to stderr:
//   cmake --preset bench && cmake --build --preset bench -j2 --target bench_proxy_connect
//   tests/support/in_private_network build/bench/bench/bench_proxy_connect 2>/dev/null
// --benchmark_filter=Connect or =Fetch runs one of the two.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/api_service.h"
#include "app/services/connection_mode.h"
#include "app/services/proxy_endpoints.h"
#include "app/services/proxy_mode_config.h"
#include "app/services/vpn_start_request.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "host/linux/desktop_proxy.h"
#include "host/linux/proxy_controller.h"
#include "tests/support/run_task.h"
#include "tests/tools/dev_backend_process.h"

namespace {

using namespace vesk;

constexpr char kChannel[] = "vev.evizuze.rir/vpn";
constexpr char kThroughServer[] = "VeskVPN: через VPN-сервер (127.0.0.2)\n";
constexpr std::size_t kDownloadBytes = 20 * 1024 * 1024;
constexpr int kPatternPeriod = 251;  // byte i of /vpn-only/bytes is i mod 251

double elapsedMs(const QElapsedTimer& clock) {
  return double(clock.nsecsElapsed()) / 1e6;
}

// One HTTP/1.1 GET over a blocking loopback socket: the request as given, the answer's status and body.
struct Download {
  int status = 0;  // 0: no whole HTTP answer
  std::string body;
  double firstByteMs = 0;  // from the connect until the answer's first byte
  double totalMs = 0;      // from the connect until the last body byte
};

Download httpGet(int port, const std::string& request, const char* source, std::size_t expectedBody) {
  Download result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return result;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // The buffer is ready before the clock starts: the timing holds the transfer and one copy into it.
  std::string answer(expectedBody + 4096, '\0');
  std::size_t received = 0;
  std::size_t headEnd = std::string::npos;
  std::size_t contentLength = 0;
  QElapsedTimer clock;
  clock.start();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    ::close(fd);
    return result;
  }
  for (;;) {
    if (received == answer.size()) answer.resize(answer.size() * 2);
    const ssize_t n = ::recv(fd, answer.data() + received, answer.size() - received, 0);
    if (n <= 0) break;
    if (received == 0) result.firstByteMs = elapsedMs(clock);
    received += std::size_t(n);
    if (headEnd == std::string::npos) {
      headEnd = std::string_view(answer.data(), received).find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      // The answers here always carry Content-Length; the proxy may keep the connection open after them.
      const std::string head(answer.data(), headEnd);
      const std::size_t at = head.find("Content-Length: ");
      if (at == std::string::npos) break;
      contentLength = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    }
    if (received >= headEnd + 4 + contentLength) break;
  }
  result.totalMs = elapsedMs(clock);
  ::close(fd);
  if (headEnd == std::string::npos || received < headEnd + 4 + contentLength) return result;
  if (std::sscanf(answer.c_str(), "HTTP/1.1 %d", &result.status) != 1) result.status = 0;
  result.body = answer.substr(headEnd + 4, contentLength);
  return result;
}

bool isPattern(const std::string& body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (static_cast<unsigned char>(body[i]) != i % kPatternPeriod) return false;
  }
  return true;
}

// The backend with its VLESS server, one device's link, and the controller behind the tunnel channel as
// the host registers it; made once for the whole run.
class ProxyStand {
 public:
  ProxyStand() {
    const QString certificate = folder_.filePath(QStringLiteral("vless-cert.pem"));
    backend_ = std::make_unique<testing::DevBackendProcess>(
        QStringList{QStringLiteral("--vless-server"), QStringLiteral("--vless-cert-out"), certificate});
    backendPort_ = backend_->baseUrl().section(u':', -1).toInt();
    link_ = newDeviceLink();

    linux_host::ProxyControllerOptions options;
    options.programDir = folder_.filePath(QStringLiteral("program"));  // empty: the core comes from PATH
    QDir().mkpath(options.programDir);
    options.environment = QProcessEnvironment::systemEnvironment();
    // Development trust of the server's certificate, as the dev build gives it to the core.
    options.environment.remove(QStringLiteral("SSL_CERT_DIR"));
    options.environment.insert(QStringLiteral("SSL_CERT_FILE"), certificate);
    // No desktop tools and no desktop: the real setting code answers "none" and changes nothing.
    linux_host::DesktopProxyTools tools;
    controller_ = std::make_unique<linux_host::ProxyController>(
        linux_host::MakeDesktopProxy(folder_.filePath(QStringLiteral("desktop-proxy.journal")), tools),
        options);
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      controller_->handleCall(call, std::move(result));
    });
  }

  ~ProxyStand() {
    if (connected_) disconnect();
    controller_.reset();
  }

  int backendPort() const { return backendPort_; }
  int httpPort() const { return endpoints_.httpPort; }
  bool connected() const { return connected_; }

  // The app's connect in proxy mode; empty on success, else why it failed (no secrets). `lookupMs` gets the
  // time of "getProxyCore" (the core's version run), `startMs` that of "startVpn".
  std::string connect(double* lookupMs = nullptr, double* startMs = nullptr) {
    QElapsedTimer clock;
    clock.start();
    const EncodableValue coreAnswer = call("getProxyCore");
    if (lookupMs != nullptr) *lookupMs = elapsedMs(clock);
    const EncodableValue* coreValue = coreAnswer.find("core");
    const QString core = coreValue != nullptr && coreValue->getIf<std::string>() != nullptr
                             ? QString::fromStdString(*coreValue->getIf<std::string>())
                             : QString();
    if (core.isEmpty()) return "no proxy core found (install v2ray or set VESK_PROXY_CORE)";
    const bool singbox = core == QLatin1String("sing-box");

    VpnStartRequest request;
    request.mode = ConnectionMode::proxy;
    request.proxyCore = core;
    request.endpoints = ProxyEndpoints::pickFree();
    request.backend = singbox ? VpnStartRequest::Backend::singbox : VpnStartRequest::Backend::xray;
    request.configPath = folder_.filePath(singbox ? QStringLiteral("veskvpn_singbox.json")
                                                  : QStringLiteral("veskvpn_xray.json"));
    const QString document = singbox ? ProxyModeConfig::singboxDocument(link_, request.endpoints)
                                     : ProxyModeConfig::xrayDocument(link_, request.endpoints);
    if (!writeOwnerOnly(request.configPath, document.toUtf8())) return "the document could not be written";

    clock.restart();
    const EncodableValue answer = call("startVpn", request.toEncodable());
    if (startMs != nullptr) *startMs = elapsedMs(clock);
    if (const EncodableValue* connected = answer.find("connected");
        connected == nullptr || *connected != EncodableValue(true)) {
      std::string why = "startVpn did not connect:";
      for (const char* key : {"vpnErrorCode", "vpnErrorDetail", "error"}) {
        if (const EncodableValue* value = answer.find(key); value && value->getIf<std::string>())
          why += std::string(" ") + key + "=" + *value->getIf<std::string>();
      }
      return why;
    }
    endpoints_ = request.endpoints;
    configPath_ = request.configPath;
    connected_ = true;
    return {};
  }

  void disconnect() {
    call("stopVpn");
    QFile::remove(configPath_);
    connected_ = false;
  }

  // GET path from the backend through the core's HTTP inbound.
  Download throughProxy(const std::string& path, std::size_t expectedBody) const {
    const std::string origin = "127.0.0.1:" + std::to_string(backendPort_);
    return httpGet(endpoints_.httpPort,
                   "GET http://" + origin + path + " HTTP/1.1\r\nHost: " + origin + "\r\nConnection: close\r\n\r\n",
                   nullptr, expectedBody);
  }

  // GET path from the backend on loopback, from the address the VPN server's traffic leaves from.
  Download direct(const std::string& path, std::size_t expectedBody) const {
    const std::string origin = "127.0.0.1:" + std::to_string(backendPort_);
    return httpGet(backendPort_, "GET " + path + " HTTP/1.1\r\nHost: " + origin + "\r\nConnection: close\r\n\r\n",
                   "127.0.0.2", expectedBody);
  }

 private:
  EncodableValue call(const std::string& method, EncodableValue arguments = EncodableValue()) {
    return testing::runTask(app_.invokeMethod(method, std::move(arguments)));
  }

  // As the app writes it: a new file, owner-only from its creation.
  static bool writeOwnerOnly(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           file.write(bytes) == bytes.size() && file.flush();
  }

  // A new account's first device, made through the API as the app makes it.
  QString newDeviceLink() const {
    ApiService api(backend_->baseUrl());
    const QString email =
        QStringLiteral("bench-%1@example.test").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const nlohmann::json registered =
        testing::runTask(api.register_(email, QStringLiteral("correct horse battery"), std::nullopt));
    api.token = QString::fromStdString(registered.at("token").get<std::string>());
    api.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<QString> link = testing::runTask(api.createDevice());
    if (!link) throw std::runtime_error("the backend gave no link for the new device");
    return *link;
  }

  QTemporaryDir folder_;
  std::unique_ptr<testing::DevBackendProcess> backend_;
  int backendPort_ = 0;
  QString link_;
  QueuedMessenger messenger_;
  MethodChannel app_{&messenger_, kChannel};
  MethodChannel host_{&messenger_, kChannel};
  std::unique_ptr<linux_host::ProxyController> controller_;
  ProxyEndpoints endpoints_;
  QString configPath_;
  bool connected_ = false;
};

std::unique_ptr<ProxyStand> gStand;
std::string gStandError;

// The stand, made on first use; nullptr (the benchmark skipped with the reason) when it cannot be made.
ProxyStand* stand(benchmark::State& state) {
  if (!gStand && gStandError.empty()) {
    try {
      gStand = std::make_unique<ProxyStand>();
    } catch (const std::exception& e) {
      gStandError = e.what();
    }
  }
  if (!gStand) state.SkipWithError(("no stand: " + gStandError).c_str());
  return gStand.get();
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void BM_ProxyConnect(benchmark::State& state) {
  ProxyStand* proxy = stand(state);
  if (proxy == nullptr) return;
  if (proxy->connected()) proxy->disconnect();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    std::string failure;
    double lookupMs = 0;
    double startMs = 0;
    try {
      failure = proxy->connect(&lookupMs, &startMs);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const double connectMs = elapsedMs(clock);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    const Download check = proxy->throughProxy("/vpn-check", 256);
    proxy->disconnect();
    if (check.status != 200 || check.body != kThroughServer) {
      state.SkipWithError("/vpn-check did not come through the VPN server");
      return;
    }
    state.SetIterationTime(connectMs / 1e3);
    state.counters["first_byte_ms"] = check.firstByteMs;
    state.counters["get_core_ms"] = lookupMs;
    state.counters["start_vpn_ms"] = startMs;
  }
}
BENCHMARK(BM_ProxyConnect)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly(true);

void BM_Fetch20MiBThroughProxyVsDirect(benchmark::State& state) {
  ProxyStand* proxy = stand(state);
  if (proxy == nullptr) return;
  const std::string path = "/vpn-only/bytes?n=" + std::to_string(kDownloadBytes);
  if (!proxy->connected()) {
    if (const std::string failure = proxy->connect(); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    // One untimed pair first: the fresh core's and the backend's first large answer warm up.
    proxy->direct(path, kDownloadBytes);
    proxy->throughProxy(path, kDownloadBytes);
  }
  for (auto _ : state) {
    const Download direct = proxy->direct(path, kDownloadBytes);
    const Download through = proxy->throughProxy(path, kDownloadBytes);
    for (const Download* download : {&direct, &through}) {
      if (download->status != 200 || download->body.size() != kDownloadBytes || !isPattern(download->body)) {
        state.SkipWithError(download == &direct ? "the direct download was not whole"
                                                : "the download through the proxy was not whole");
        return;
      }
    }
    state.SetIterationTime(through.totalMs / 1e3);
    state.counters["direct_ms"] = direct.totalMs;
    state.counters["through_over_direct"] = through.totalMs / direct.totalMs;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDownloadBytes));
}
BENCHMARK(BM_Fetch20MiBThroughProxyVsDirect)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The cores talk to loopback only, and only inside a namespace of their own.
  if (qEnvironmentVariableIsEmpty("VESK_PRIVATE_NETWORK")) {
    std::fprintf(stderr, "run it inside tests/support/in_private_network\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  gStand.reset();
  benchmark::Shutdown();
  return 0;
}
