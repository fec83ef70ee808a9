#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

#include "app/services/connection_mode.h"
#include "app/services/routing_options.h"
#include "app/services/vpn_traffic_reading.h"
#include "app/services/vpn_traffic_stats.h"
#include "app/services/xray_config.h"
#include "engine/encodable_value.h"

namespace vesk {

class BinaryMessenger;

// What startVpn gives the home screen: the host's answer keyed by strings, with "connected" and, on
// failure, "error" holding the text to show. Other keys of the answer pass through.
struct VpnStartResult {
  std::map<std::string, EncodableValue> values;

  // True only for the boolean true.
  bool connected() const;
  // "error" as text; empty when absent or not a string.
  QString error() const;
  // Proxy mode: "127.0.0.1:<port>" of the core's HTTP inbound; empty otherwise.
  QString proxyAddress() const;
  // Proxy mode: whether the host pointed the desktop's proxy setting at it ("desktopProxy" other than "none").
  bool desktopProxyChanged() const;
};

// The application side of the tunnel channel: prepares and sends the start request, turns the host's
// answers into messages in the interface's language, reads the traffic counters. Stateless; all
// operations are static.
class VpnService {
 public:
  static constexpr char kChannelName[] = "vev.evizuze.rir/vpn";
  static constexpr char kWintunDownloadPage[] = "https://www.wintun.net/";
  static constexpr char kXrayConfigFile[] = "veskvpn_xray_config.json";
  static constexpr char kSingboxConfigFile[] = "veskvpn_singbox.json";
  static constexpr char kSingboxLogFile[] = "veskvpn_singbox.log";
  static constexpr int kSocksSecretLength = 16;
  // The error of a start that a "stopVpn" cancelled; the user asked for it, so nothing shows it.
  static constexpr char kStartCancelledText[] = "The VPN start was cancelled.";

  // What a start reaches outside the process. The defaults are the real ones; tests replace them.
  struct Environment {
    // The user's temporary folder, with the platform's separators.
    std::function<QString()> tempDir;
    // The folder holding bin/ with the cores; empty means the running program's folder.
    QString programDir;
    std::function<QCoro::Task<QStringList>(QString subscription)> resolveServerIpv4s;
    std::function<QCoro::Task<std::optional<QString>>()> lanIpv4ForSocks;

    static Environment production();
  };

  // The engine's messenger, installed once by the entry point; calls without one fail as unimplemented.
  static void setMessenger(BinaryMessenger* messenger);
  static void setEnvironment(Environment environment);

  // "prepareVpn": the host's answer, or "need_permission" when absent or on a channel error.
  static QCoro::Task<QString> prepareVpn();
  // "requestVpnPermission": the host's answer, or "error" when absent or on a channel error.
  static QCoro::Task<QString> requestVpnPermission();
  // Resolves the server, writes the core's document and asks the host to start. Time-outs and channel
  // errors become a failed result; other failures (bad link, unwritable file) reach the caller. A start
  // that does not end connected leaves no core document behind. `stillWanted`, when given, is asked just
  // before the host is: false ends the start as cancelled without asking it.
  // In proxy mode the host is first asked which core it has ("getProxyCore"); a link that core cannot carry
  // is refused before anything is written or started.
  // `routing` holds the user's choices for the full tunnel (proxy mode ignores them); the start adds what it
  // finds itself. On the Xray road programs cannot go direct, and anything else that does needs the host's
  // physical interface ("getPhysicalInterface"): without one the start fails before anything is written.
  static QCoro::Task<VpnStartResult> startVpn(QString subscription, std::function<bool()> stillWanted = {},
                                              ConnectionMode mode = ConnectionMode::tun,
                                              RoutingOptions routing = {});
  // "stopVpn"; the answer is ignored and a channel error swallowed. The core documents go afterwards.
  static QCoro::Task<void> stopVpn();
  // Deletes both core documents from the temporary folder: they hold the VLESS id and the SOCKS password.
  // Used after a failed start, after "stopVpn" and at sign-out; a file that stays is logged by name.
  static void removeConfigFiles();
  // The file the host fills with sing-box's output during a sing-box start; it stays after the stop.
  static QString singboxLogPath();
  // "hasUsableNetwork": whether a physical interface carries a default route now; true when the host cannot
  // tell (no such method, a channel error), so nothing waits forever on an old host.
  static QCoro::Task<bool> hasUsableNetwork();
  // "getConnectionModes": the modes the host can build, its default first. A host that does not know the
  // method builds the full tunnel only.
  static QCoro::Task<QList<ConnectionMode>> connectionModes();
  // "getCoreLog": the last lines of the cores' output where the host keeps it itself (a folder the user
  // cannot read: the tunnel service's, or the elevated controller's), unmasked; nothing when the host does
  // not know the method (its cores write singboxLogPath()).
  static QCoro::Task<std::optional<QStringList>> coreLog();
  // Whether a full-tunnel start of `subscription` takes the sing-box road (false: Xray with tun2socks);
  // nothing when the link cannot be had or read.
  static QCoro::Task<std::optional<bool>> fullTunnelUsesSingBox(QString subscription);
  // "getPhysicalInterface": the friendly name of the adapter that carries the default route outside the
  // tunnel, empty when there is none; nothing when the host does not know the method.
  static QCoro::Task<std::optional<QString>> physicalInterface();
  // "getProxyCore": "xray", "sing-box", "v2ray", or empty when the host has none or does not answer.
  static QCoro::Task<QString> proxyCore();
  // "getVpnTrafficStats"; all zeros on any failure.
  static QCoro::Task<VpnTrafficStats> getTrafficStats();
  // "getVpnTrafficStats" with the host's report of a tunnel that ended by itself; zeros and no report on
  // any failure.
  static QCoro::Task<VpnTrafficReading> readTraffic();

  // The host's start answer as the home screen sees it. Throws AppError for an answer that is neither
  // null nor a map with string keys.
  static VpnStartResult _mapStartVpnResult(const EncodableValue& answer);
  static QString _windowsVpnErrorFromNative(const QString& code, const std::optional<QString>& detail);
  // The counters of a "getVpnTrafficStats" answer.
  static VpnTrafficStats _trafficStatsFromAnswer(const EncodableValue& answer);
  // The counters and, for an answer whose "connected" is false, the message of the lost connection.
  static VpnTrafficReading _trafficReadingFromAnswer(const EncodableValue& answer);
  // "Соединение прервано: <core> завершился (код выхода N)." for the host's "core_exited" detail
  // "<core> exit=<N>"; a shorter text when the detail does not have that form.
  static QString _connectionLostText(const std::optional<QString>& code, const std::optional<QString>& detail);
  // Fresh credentials for Xray's SOCKS inbound: letters and digits from the system's secure generator.
  static XrayConfig::SocksAccount _newSocksAccount();
  // Writes `text` as UTF-8 into a new owner-only file at `path`, replacing an earlier one.
  // Throws AppError when the file cannot be written.
  static void _writeConfigFile(const QString& path, const QString& text);

 private:
  static QCoro::Task<VpnStartResult> _startVpn(QString subscription, std::function<bool()> stillWanted,
                                               RoutingOptions routing);
  static QCoro::Task<VpnStartResult> _startProxy(QString subscription, std::function<bool()> stillWanted);
};

}  // namespace vesk
