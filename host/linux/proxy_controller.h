#pragma once

// The tunnel channel's controller on Linux. It runs proxy mode only: the proxy core as a child process with
// the application's document, loopback HTTP and SOCKS inbounds, and the desktop's proxy setting pointed at
// them; the tunnel mode answers "platform_unsupported". Needs no administrator rights. The contract of the
// shared methods is in host/controller/vpn_channel.h; proxy mode adds:
//   "getConnectionModes" -> ["proxy"]
//   "getProxyCore" -> {"core": "xray" | "sing-box" | "v2ray" | ""}
//   "startVpn" with "connectionMode": "proxy", "proxyCore", "httpProxyPort", "socksProxyPort", "statsPort",
//     "statsSecret", "configPath" -> {"connected": true, "proxyAddress": "127.0.0.1:<http>",
//     "socksAddress": "127.0.0.1:<socks>", "desktopProxy": "gnome" | "kde" | "none"}, or "connected": false
//     with a "vpnErrorCode" (below, "invalid_args" with the key as detail, "cancelled") or the "error" text
//     of a start already in progress.
//   "getVpnTrafficStats" while connected: the core's totals, or "countersAvailable": false with zeros.

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/method_call.h"
#include "engine/method_result.h"
#include "host/linux/desktop_proxy.h"
#include "host/linux/proxy_core_finder.h"
#include "host/linux/traffic_counters_reader.h"

namespace vesk::linux_host {

class CoreProcess;

inline constexpr char kGetProxyCoreMethod[] = "getProxyCore";

// Failure codes of a proxy-mode start ("vpnErrorCode").
inline constexpr char kProxyCoreMissing[] = "proxy_core_missing";
inline constexpr char kProxyCoreChanged[] = "proxy_core_changed";  // detail: the kind found now
inline constexpr char kProxyCoreExited[] = "proxy_core_exited";    // detail: "<core> exit=<N>"
inline constexpr char kProxyPortTimeout[] = "proxy_port_timeout";  // detail: "<core> port=<N>"

struct ProxyControllerOptions {
  QString programDir;  // bundled cores are looked for here and in its bin/
  // PATH and VESK_PROXY_CORE for the search, and the base of the core's environment.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  std::chrono::milliseconds portWaitLimit{10000};
  std::chrono::milliseconds portCheckInterval{100};
  std::chrono::milliseconds stopGrace{2000};  // SIGTERM, then SIGKILL
  std::chrono::milliseconds statsLimit{800};
  std::chrono::milliseconds coreWatchInterval{1000};
  ProxyCoreFinder::Limits finderLimits;
};

class ProxyController : public QObject {
  Q_OBJECT

 public:
  ProxyController(std::unique_ptr<DesktopProxy> desktopProxy, ProxyControllerOptions options,
                  QObject* parent = nullptr);
  // Stops as stopBeforeExit does.
  ~ProxyController() override;

  // Answers every call exactly once, now or later. While a start waits (the event loop runs), other calls
  // are answered, except: a second "startVpn" is refused with the text of a start in progress, and a
  // "stopVpn" cancels the start (it answers "cancelled") and is answered once the start has undone
  // what it made.
  void handleCall(const MethodCall& call, std::unique_ptr<MethodResult> result);

  // The host's exit: desktop setting put back, core stopped (blocking, bounded), document removed, a
  // running start cancelled. Safe to call more than once.
  void stopBeforeExit();

  // At the host's start, before the application loads: puts back what a run that died left applied.
  void replayDesktopProxyJournal();

  // The running core's process id, 0 when none runs.
  qint64 corePid() const;

 private:
  struct Session {
    QString kind;
    QString configPath;
    int statsPort = 0;
    QString statsSecret;
  };
  enum class PortWait { kOpen, kCoreExited, kTimedOut, kCancelled };

  void handleStart(const MethodCall& call, std::unique_ptr<MethodResult> result);
  void handleStop(std::unique_ptr<MethodResult> result);
  void answerCounters(std::unique_ptr<MethodResult> result);
  QCoro::Task<void> answerProxyCore(std::unique_ptr<MethodResult> result);
  QCoro::Task<void> runStart(EncodableValue arguments, std::unique_ptr<MethodResult> result);
  QCoro::Task<EncodableValue> start(EncodableValue arguments);
  QCoro::Task<PortWait> waitForProxyPort(int port);
  // Desktop setting put back, core stopped, its document removed unless it is `keepDocument`.
  QCoro::Task<void> tearDown(QString keepDocument);
  // A core that ended while connected: its report is kept for the next counters answer, and the teardown runs.
  void watchCore();
  void removeDocument(const QString& keepDocument);
  void answerWaitingStops();

  std::unique_ptr<DesktopProxy> desktopProxy_;
  ProxyControllerOptions options_;
  TrafficCountersReader counters_;
  QTimer coreWatch_;
  CoreProcess* core_ = nullptr;  // a child of this object
  Session session_;
  bool connected_ = false;
  bool startRunning_ = false;
  bool teardownRunning_ = false;
  bool cancelRequested_ = false;
  // Counts sessions, so that a counters answer read across a stop or a start speaks of none.
  quint64 sessionNumber_ = 0;
  std::optional<QString> coreExit_;
  std::vector<std::unique_ptr<MethodResult>> waitingStops_;
};

}  // namespace vesk::linux_host
