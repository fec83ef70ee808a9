#include "host/linux/proxy_controller.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>

#include <cstdio>
#include <utility>

#include "host/controller/core_watch.h"
#include "host/controller/tunnel_network.h"
#include "host/controller/vpn_channel.h"
#include "host/linux/core_process.h"
#include "host/linux/event_loop_pause.h"
#include "host/linux/proxy_start_arguments.h"

namespace vesk::linux_host {
namespace {

using controller::StartVpnOutcome;

// Enough of a core's own output to see why it refused a document; never printed.
constexpr qsizetype kCoreOutputLimit = 64 * 1024;
constexpr char kLoopbackHost[] = "127.0.0.1";

void Log(const QString& line) { std::fprintf(stderr, "veskvpn_app: %s\n", line.toUtf8().constData()); }

EncodableValue Failure(const std::string& code, const std::string& detail = {}) {
  return controller::ToResultMap(StartVpnOutcome::Code(code, detail));
}

EncodableValue Cancelled() { return Failure(controller::kStartCancelled); }

EncodableMap Counters(std::int64_t rx = 0, std::int64_t tx = 0) {
  return EncodableMap{
      {EncodableValue("rxBytes"), EncodableValue(rx)},
      {EncodableValue("txBytes"), EncodableValue(tx)},
      {EncodableValue("rxPackets"), EncodableValue(std::int64_t{0})},
      {EncodableValue("txPackets"), EncodableValue(std::int64_t{0})},
  };
}

EncodableValue CountersUnavailable() {
  EncodableMap map = Counters();
  map.emplace(EncodableValue("countersAvailable"), EncodableValue(false));
  return map;
}

std::string LoopbackAddress(int port) { return std::string(kLoopbackHost) + ":" + std::to_string(port); }

QString ExitDetail(const QString& kind, int exitCode) { return QStringLiteral("%1 exit=%2").arg(kind).arg(exitCode); }

}  // namespace

ProxyController::ProxyController(std::unique_ptr<DesktopProxy> desktopProxy, ProxyControllerOptions options,
                                 QObject* parent)
    : QObject(parent), desktopProxy_(std::move(desktopProxy)), options_(std::move(options)), counters_(this) {
  coreWatch_.setInterval(options_.coreWatchInterval);
  connect(&coreWatch_, &QTimer::timeout, this, &ProxyController::watchCore);
}

ProxyController::~ProxyController() { stopBeforeExit(); }

void ProxyController::handleCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  const std::string& method = call.methodName();
  if (method == controller::kPrepareVpnMethod || method == controller::kRequestVpnPermissionMethod) {
    result->Success(EncodableValue("ready"));
  } else if (method == controller::kGetConnectionModesMethod) {
    result->Success(EncodableValue(EncodableList{EncodableValue("proxy")}));
  } else if (method == kGetProxyCoreMethod) {
    answerProxyCore(std::move(result));
  } else if (method == controller::kStartVpnMethod) {
    handleStart(call, std::move(result));
  } else if (method == controller::kStopVpnMethod) {
    handleStop(std::move(result));
  } else if (method == controller::kGetVpnTrafficStatsMethod) {
    answerCounters(std::move(result));
  } else if (method == controller::kHasUsableNetworkMethod) {
    // Proxy mode changes no route; the core's own connection finds out soon enough.
    result->Success(EncodableValue(true));
  } else {
    result->NotImplemented();
  }
}

void ProxyController::stopBeforeExit() {
  // A start suspended in one of its waits finds this when it resumes, and answers "cancelled".
  if (startRunning_) cancelRequested_ = true;
  connected_ = false;
  coreWatch_.stop();
  ++sessionNumber_;
  desktopProxy_->restore();
  if (core_ != nullptr) {
    const std::unique_ptr<CoreProcess> core(std::exchange(core_, nullptr));
    core->stopNow(options_.stopGrace);
  }
  removeDocument({});
  session_ = {};
  answerWaitingStops();
}

void ProxyController::replayDesktopProxyJournal() { desktopProxy_->replayJournal(); }

qint64 ProxyController::corePid() const { return core_ != nullptr && core_->running() ? core_->pid() : 0; }

void ProxyController::handleStart(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  const EncodableValue* configPath = call.arguments().find("configPath");
  if (configPath == nullptr || configPath->getIf<std::string>() == nullptr || configPath->getIf<std::string>()->empty()) {
    result->Error(controller::kInvalidArgsChannelCode, controller::kConfigPathRequired);
    return;
  }
  // A start inside another one's waits would take over the core it is starting; one inside a teardown
  // would be undone by it.
  if (startRunning_ || teardownRunning_) {
    result->Success(controller::ToResultMap(StartVpnOutcome::Text(controller::kStartAlreadyRunningText)));
    return;
  }
  // The next counters answer speaks of this start, not of a core that ended before it.
  coreExit_.reset();
  runStart(call.arguments(), std::move(result));
}

QCoro::Task<void> ProxyController::runStart(EncodableValue arguments, std::unique_ptr<MethodResult> result) {
  const QPointer<ProxyController> self(this);
  startRunning_ = true;
  cancelRequested_ = false;
  const EncodableValue answer = co_await start(std::move(arguments));
  if (!self) {
    result->Success(Cancelled());
    co_return;
  }
  startRunning_ = false;
  cancelRequested_ = false;
  result->Success(answer);
  answerWaitingStops();
}

QCoro::Task<EncodableValue> ProxyController::start(EncodableValue arguments) {
  const QPointer<ProxyController> self(this);
  // 1. What an earlier start left goes first; the document the application has just written stays.
  co_await tearDown(QString::fromStdString(*arguments.find("configPath")->getIf<std::string>()));
  if (!self || cancelRequested_) co_return Cancelled();
  // 2. No tunnel on this platform.
  if (!IsProxyModeStart(arguments)) co_return Failure(controller::kPlatformUnsupported);
  // 3. Nothing has been started yet, so a refusal undoes nothing.
  std::string invalidKey;
  const auto parsed = ParseProxyStartArguments(arguments, invalidKey);
  if (!parsed) co_return Failure(controller::kInvalidArgs, invalidKey);
  if (!QFileInfo(parsed->configPath).isFile()) co_return Failure(controller::kInvalidArgs, "configPath");
  // 4. The core as it is found now: the document was written for the kind the application was told of.
  const auto core = co_await ProxyCoreFinder::find(options_.programDir, options_.environment, options_.finderLimits);
  if (!self || cancelRequested_) co_return Cancelled();
  if (!core) co_return Failure(kProxyCoreMissing);
  if (core->kind != parsed->proxyCore) co_return Failure(kProxyCoreChanged, core->kind.toStdString());
  // 5. From here on a teardown stops the core and removes its document.
  ++sessionNumber_;
  session_ = Session{core->kind, parsed->configPath, parsed->statsPort, parsed->statsSecret};
  core_ = new CoreProcess(kCoreOutputLimit, this);
  if (!core_->start(core->path, ProxyCoreRunArguments(core->kind, parsed->configPath),
                    ProxyCoreEnvironment(options_.environment))) {
    Log(QStringLiteral("%1 could not be started").arg(core->kind));
    co_await tearDown({});
    co_return self ? Failure(kProxyCoreMissing) : Cancelled();
  }
  Log(QStringLiteral("%1 started (pid %2); waiting for 127.0.0.1:%3").arg(core->kind).arg(core_->pid()).arg(parsed->httpProxyPort));
  // 6. The core takes a moment to read its document and open its inbounds.
  const PortWait wait = co_await waitForProxyPort(parsed->httpProxyPort);
  if (!self) co_return Cancelled();
  if (wait != PortWait::kOpen) {
    EncodableValue failure = Cancelled();
    if (wait == PortWait::kCoreExited) {
      const QString detail = ExitDetail(core->kind, core_->exitCode());
      Log(QStringLiteral("the proxy core ended during the start: %1").arg(detail));
      failure = Failure(kProxyCoreExited, detail.toStdString());
    } else if (wait == PortWait::kTimedOut) {
      Log(QStringLiteral("%1 did not open 127.0.0.1:%2").arg(core->kind).arg(parsed->httpProxyPort));
      failure = Failure(kProxyPortTimeout, QStringLiteral("%1 port=%2").arg(core->kind).arg(parsed->httpProxyPort).toStdString());
    }
    co_await tearDown({});
    co_return self ? failure : Cancelled();
  }
  // 7. The desktop's setting; the core keeps running when there is none to change ("none").
  const QString desktop = desktopProxy_->apply(DesktopProxyTarget{parsed->httpProxyPort, parsed->socksProxyPort});
  if (cancelRequested_) {
    co_await tearDown({});
    co_return Cancelled();
  }
  connected_ = true;
  coreWatch_.start();
  Log(QStringLiteral("connected through %1; desktop proxy setting: %2").arg(core->kind, desktop));
  co_return EncodableMap{
      {EncodableValue("connected"), EncodableValue(true)},
      {EncodableValue("proxyAddress"), EncodableValue(LoopbackAddress(parsed->httpProxyPort))},
      {EncodableValue("socksAddress"), EncodableValue(LoopbackAddress(parsed->socksProxyPort))},
      {EncodableValue("desktopProxy"), EncodableValue(desktop.toStdString())},
  };
}

QCoro::Task<ProxyController::PortWait> ProxyController::waitForProxyPort(int port) {
  const QPointer<ProxyController> self(this);
  const QDeadlineTimer deadline(options_.portWaitLimit);
  for (;;) {
    // A loopback connection is accepted or refused at once; the pause between checks is its time limit.
    // Remembered when it happens: the listener may close the probe again at once.
    bool accepted = false;
    QTcpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&probe, &QTcpSocket::connected, [&accepted] { accepted = true; });
    probe.connectToHost(QHostAddress(QLatin1String(kLoopbackHost)), static_cast<quint16>(port));
    co_await PauseFor(options_.portCheckInterval);
    if (!self || cancelRequested_) co_return PortWait::kCancelled;
    // Checked before the port: a port that accepts while our core has ended belongs to someone else.
    if (core_ == nullptr || !core_->running()) co_return PortWait::kCoreExited;
    if (accepted) co_return PortWait::kOpen;
    if (deadline.hasExpired()) co_return PortWait::kTimedOut;
  }
}

void ProxyController::handleStop(std::unique_ptr<MethodResult> result) {
  // A core's end that nobody read belongs to the session it happened to; the application has moved on.
  coreExit_.reset();
  waitingStops_.push_back(std::move(result));
  // A running start is cancelled at its next check and answers these when it has undone what it made; a
  // running teardown answers them when it ends.
  if (startRunning_) {
    cancelRequested_ = true;
    return;
  }
  if (teardownRunning_) return;
  tearDown({});
}

QCoro::Task<void> ProxyController::tearDown(QString keepDocument) {
  const QPointer<ProxyController> self(this);
  teardownRunning_ = true;
  connected_ = false;
  coreWatch_.stop();
  ++sessionNumber_;
  desktopProxy_->restore();
  if (core_ != nullptr) {
    const QPointer<CoreProcess> core(core_);
    co_await core->stop(options_.stopGrace);
    if (!self) co_return;
    if (core) {
      if (core_ == core) core_ = nullptr;
      delete core.data();
    }
  }
  removeDocument(keepDocument);
  session_ = {};
  teardownRunning_ = false;
  if (!startRunning_) answerWaitingStops();
}

void ProxyController::watchCore() {
  if (!connected_ || teardownRunning_ || core_ == nullptr || core_->running()) return;
  coreExit_ = ExitDetail(session_.kind, core_->exitCode());
  Log(QStringLiteral("the proxy core ended while connected: %1").arg(*coreExit_));
  tearDown({});
}

void ProxyController::answerCounters(std::unique_ptr<MethodResult> result) {
  watchCore();
  if (coreExit_) {
    EncodableMap map = Counters();
    map.emplace(EncodableValue("connected"), EncodableValue(false));
    map.emplace(EncodableValue("vpnErrorCode"), EncodableValue(controller::kCoreExited));
    map.emplace(EncodableValue("vpnErrorDetail"), EncodableValue(coreExit_->toStdString()));
    coreExit_.reset();
    result->Success(EncodableValue(std::move(map)));
    return;
  }
  if (!connected_) {
    result->Success(EncodableValue(Counters()));
    return;
  }
  if (session_.statsPort == 0) {
    result->Success(CountersUnavailable());
    return;
  }
  const quint64 session = sessionNumber_;
  // std::function needs a copyable callback.
  std::shared_ptr<MethodResult> shared(std::move(result));
  counters_.read(StatsEndpoint{session_.kind, session_.statsPort, session_.statsSecret}, options_.statsLimit,
                 [this, shared, session](std::optional<TrafficTotals> totals) {
                   if (session != sessionNumber_ || !connected_) {
                     shared->Success(EncodableValue(Counters()));
                   } else if (!totals) {
                     shared->Success(CountersUnavailable());
                   } else {
                     shared->Success(EncodableValue(Counters(totals->rxBytes, totals->txBytes)));
                   }
                 });
}

QCoro::Task<void> ProxyController::answerProxyCore(std::unique_ptr<MethodResult> result) {
  const auto core = co_await ProxyCoreFinder::find(options_.programDir, options_.environment, options_.finderLimits);
  result->Success(EncodableMap{{EncodableValue("core"), EncodableValue(core ? core->kind.toStdString() : std::string())}});
}

void ProxyController::removeDocument(const QString& keepDocument) {
  // The document holds the server's user id: it does not outlive the session it was written for.
  if (session_.configPath.isEmpty() || session_.configPath == keepDocument) return;
  if (QFileInfo(session_.configPath).isFile() && !QFile::remove(session_.configPath)) {
    Log(QStringLiteral("the core's document could not be removed"));
  }
}

void ProxyController::answerWaitingStops() {
  for (auto& stop : std::exchange(waitingStops_, {})) stop->Success(EncodableValue(false));
}

}  // namespace vesk::linux_host
