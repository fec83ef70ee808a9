/*
 * Starts, watches and stops a connection through the host's method channel, and turns the host's
 * answers into values and translated texts. A start takes the tunnel road or the proxy road by
 * mode; both build a core's configuration document, check that the start is still wanted, write
 * the document to the temporary folder and send its path with "startVpn". The answer then becomes
 * a VpnStartResult in which native error codes are replaced by text. A start that fails or throws
 * removes the configuration files, and so does a stop. The messenger and the environment are
 * process-wide, and the messenger is null until setMessenger() is called, so that call has to come
 * first.
 */
#include "app/services/vpn_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <limits>
#include <utility>

#include "app/foundation/app_error.h"
#include "app/services/core_capabilities.h"
#include "app/services/diagnostic_log.h"
#include "app/services/proxy_mode_config.h"
#include "app/services/singbox_config.h"
#include "app/services/vpn_start_request.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/missing_plugin_error.h"
#include "engine/platform_error.h"

namespace vesk {
namespace {

// The interface's texts, translated where they are shown.
constexpr char kNoServerAddressText[] = QT_TRANSLATE_NOOP(
    "VpnService",
    "Не удалось получить IPv4 сервера VPN (нужен для маршрутов Windows). Проверьте сеть и ссылку подписки.");
constexpr char kTimeoutText[] = QT_TRANSLATE_NOOP("VpnService", "Таймаут подключения VPN. Попробуйте снова.");
constexpr char kConnectionLostText[] = QT_TRANSLATE_NOOP("VpnService", "Соединение прервано.");
// _connectionLostText() fills %1 with the core's name and %2 with its exit code after translation,
// so a translation has to keep both marks.
constexpr char kCoreExitedText[] =
    QT_TRANSLATE_NOOP("VpnService", "Соединение прервано: %1 завершился (код выхода %2).");
constexpr char kNoProxyCoreText[] = QT_TRANSLATE_NOOP(
    "VpnService",
    "Не найдено ядро прокси (xray, sing-box или v2ray). Положите его рядом с программой или установите так, "
    "чтобы оно было в PATH.");
const QString kUnknownText = QStringLiteral("Unknown");
const QString kNeedPermission = QStringLiteral("need_permission");
const QString kPermissionError = QStringLiteral("error");
const QString kCoreExitedCode = QStringLiteral("core_exited");
constexpr char kGeoipFile[] = "geoip.dat";

QString translated(const char* source) { return QCoreApplication::translate("VpnService", source); }

BinaryMessenger* g_messenger = nullptr;

// Built from production() on first use. The reference leads to shared state that setEnvironment()
// can replace while a coroutine is suspended, so code that needs it across a co_await takes a
// copy.
VpnService::Environment& environment() {
  static VpnService::Environment current = VpnService::Environment::production();
  return current;
}

// Made anew for each call from the current messenger, so setMessenger() takes effect at the next
// call. The temporary lives until the co_await expression it stands in has finished.
MethodChannel channel() { return MethodChannel(g_messenger, VpnService::kChannelName); }

// Uses the same keys as a host answer, so connected() and error() read a local failure and a
// host's failure in the same way.
VpnStartResult failure(const QString& error) {
  VpnStartResult result;
  result.values.emplace("connected", false);
  result.values.emplace("error", error.toStdString());
  return result;
}

// Takes a pointer so that the result of a key lookup can be passed straight in. A missing value
// and a value that is not text both give nullopt; numbers and booleans are not converted.
std::optional<QString> stringValue(const EncodableValue* value) {
  if (!value) return std::nullopt;
  const auto* text = value->getIf<std::string>();
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

// UTF-8 when the bytes are valid UTF-8, else one character per byte.
QString decodeErrorBytes(const EncodableBytes& bytes) {
  const QByteArrayView view(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  // ConvertInitialBom keeps a leading byte order mark as a character instead of dropping it.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  QString text = utf8.decode(view);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(view);
}

// An integer as it is, another number truncated towards zero, anything else 0. A number that is no
// finite value cannot be read at all.
std::optional<std::int64_t> counterValue(const EncodableValue* value) {
  if (!value) return 0;
  if (auto integer = value->integer()) return *integer;
  if (const auto* number = value->getIf<double>()) {
    if (!std::isfinite(*number)) return std::nullopt;
    // 2^63 is exact as a double, while the largest int64 is not. Casting a double outside the
    // int64 range is undefined, so both ends are cut off first: 1e19 gives 9223372036854775807.
    // The lower test is strict because -2^63 itself still fits. Within the range, -2.7 gives -2.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (*number >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (*number < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(*number));
  }
  return 0;
}

// The message is preferred, even an empty one; the code stands in when the error carries no
// message.
QString channelErrorText(const PlatformError& error) {
  return QString::fromStdString(error.message() ? *error.message() : error.code());
}

QString joinPath(const QString& folder, const char* name) { return folder + u'/' + QLatin1String(name); }

QString onOff(bool on) {
  return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Xray's address lists lie in bin/ with the cores.
bool geoipBesideCores(const QString& programDir) {
  // The folder is taken from sing-box's path, so the two cannot drift apart. isFile() is false for
  // a missing entry and for a folder of that name.
  const QDir bin = QFileInfo(SingboxConfig::singBoxPath(programDir)).dir();
  return QFileInfo(bin.filePath(QLatin1String(kGeoipFile))).isFile();
}

}  // namespace

// Needs the boolean true under "connected"; a result without the key counts as not connected, and
// startVpn() then removes the configuration files.
bool VpnStartResult::connected() const {
  auto it = values.find("connected");
  return it != values.end() && it->second == EncodableValue(true);
}

QString VpnStartResult::error() const {
  auto it = values.find("error");
  return it == values.end() ? QString() : stringValue(&it->second).value_or(QString());
}

QString VpnStartResult::proxyAddress() const {
  auto it = values.find("proxyAddress");
  return it == values.end() ? QString() : stringValue(&it->second).value_or(QString());
}

// A missing, non-text or empty entry means the same as "none": the desktop's proxy was left alone.
bool VpnStartResult::desktopProxyChanged() const {
  auto it = values.find("desktopProxy");
  const QString desktop = it == values.end() ? QString() : stringValue(&it->second).value_or(QString());
  return !desktop.isEmpty() && desktop != u"none";
}

// The members are functions, not stored values, so the folder and the addresses are looked up when
// a start asks for them. programDir is not set here and keeps its default.
VpnService::Environment VpnService::Environment::production() {
  Environment env;
  env.tempDir = [] { return QDir::toNativeSeparators(QDir::tempPath()); };
  env.resolveServerIpv4s = [](QString subscription) {
    return XrayConfig::resolveAllVlessServerIpv4s(std::move(subscription));
  };
  env.lanIpv4ForSocks = [] { return XrayConfig::windowsLanIpv4ForSocks(); };
  return env;
}

// Only the pointer is kept, with no ownership: the messenger has to outlive the calls made through
// it.
void VpnService::setMessenger(BinaryMessenger* messenger) { g_messenger = messenger; }

void VpnService::setEnvironment(Environment env) { environment() = std::move(env); }

// A PlatformError and an answer that is not text both come back as "need_permission", so the
// caller is led to ask for permission. Other exceptions pass through.
QCoro::Task<QString> VpnService::prepareVpn() {
  std::optional<QString> answer;
  try {
    const EncodableValue reply = co_await channel().invokeMethod("prepareVpn");
    answer = stringValue(&reply);
  } catch (const PlatformError&) {
    answer.reset();
  }
  co_return answer.value_or(kNeedPermission);
}

// Works as prepareVpn() does, but the fallback is "error": the request itself has failed, and
// asking again is not implied.
QCoro::Task<QString> VpnService::requestVpnPermission() {
  std::optional<QString> answer;
  try {
    const EncodableValue reply = co_await channel().invokeMethod("requestVpnPermission");
    answer = stringValue(&reply);
  } catch (const PlatformError&) {
    answer.reset();
  }
  co_return answer.value_or(kPermissionError);
}

// Timeouts and host errors become a failed result with a text to show. Anything else, such as the
// AppError for a subscription without a link, is thrown on to the caller. An empty stillWanted
// means that the start cannot be cancelled before the host is asked.
QCoro::Task<VpnStartResult> VpnService::startVpn(QString subscription, std::function<bool()> stillWanted,
                                                 ConnectionMode mode, RoutingOptions routing) {
  VpnStartResult result;
  try {
    // Not a conditional expression: g++ 12 evaluates both co_await operands of one.
    if (mode == ConnectionMode::proxy) {
      result = co_await _startProxy(std::move(subscription), std::move(stillWanted));
    } else {
      result = co_await _startVpn(std::move(subscription), std::move(stillWanted), std::move(routing));
    }
  } catch (const TimeoutError&) {
    result = failure(translated(kTimeoutText));
  } catch (const PlatformError& error) {
    result = failure(channelErrorText(error));
  } catch (...) {
    // The clean-up after the try block is not reached when the exception is thrown on, so it has
    // to be done here as well.
    removeConfigFiles();
    throw;
  }
  // A connected start leaves its document on disk; stopVpn() removes it later.
  if (!result.connected()) removeConfigFiles();
  co_return result;
}

QCoro::Task<VpnStartResult> VpnService::_startVpn(QString subscription, std::function<bool()> stillWanted,
                                                  RoutingOptions routing) {
  // A copy: a replaced environment must not change a start already running.
  const Environment env = environment();

  // The whole list goes to the host for the bypass routes, and its first address also goes into
  // the Xray document. Without an address nothing can be routed around the tunnel, so the start
  // ends here, before any file is written.
  const QStringList servers = co_await env.resolveServerIpv4s(subscription);
  if (servers.isEmpty()) {
    DiagnosticLog::add(QStringLiteral("vpn.windows: resolveAllVlessServerIpv4s empty (check DNS / subscription host)"));
    co_return failure(translated(kNoServerAddressText));
  }
  DiagnosticLog::add(QStringLiteral("vpn.windows: got %1 IPv4 for bypass routes").arg(servers.size()));

  const QString tempDir = env.tempDir();
  const bool singbox = co_await SingboxConfig::canUseSingBoxForSubscription(subscription, env.programDir);
  // Used on the Xray road alone. A missing or empty address gives way to kSocksListenFallback.
  const std::optional<QString> lanAddress = co_await env.lanIpv4ForSocks();
  const QString socksHost =
      lanAddress && !lanAddress->isEmpty() ? *lanAddress : QString::fromLatin1(XrayConfig::kSocksListenFallback);

  // What the start finds itself is never taken from the caller.
  routing.directInterface.clear();
  // Both fields are filled again on the Xray road only, so the sing-box document is built with no
  // interface name and without the geoip flag.
  routing.geoipAvailable = false;
  if (routing.leakGuard || routing.anyDirect()) {
    DiagnosticLog::add(QStringLiteral("vpn.routing: leakGuard=%1 russian=%2 sites=%3 programs=%4")
                           .arg(onOff(routing.leakGuard), onOff(routing.directRussian))
                           .arg(routing.directDomains.size())
                           .arg(routing.directPrograms.size()));
  }

  VpnStartRequest request;
  // The addresses and the leak guard are sent for both cores; the backend, the paths and the SOCKS
  // fields depend on the branch taken below.
  request.serverIpv4s = servers;
  request.leakGuard = routing.leakGuard;
  QString document;
  if (singbox) {
    request.backend = VpnStartRequest::Backend::singbox;
    request.singboxLogPath = joinPath(tempDir, kSingboxLogFile);
    // The host creates it afresh; what an earlier run wrote must not be read as this run's output.
    QFile::remove(request.singboxLogPath);
    document = co_await SingboxConfig::buildConfigFromSubscription(subscription, servers, routing);
    request.configPath = joinPath(tempDir, kSingboxConfigFile);
  } else {
    request.backend = VpnStartRequest::Backend::xray;
    // tun2socks hands Xray no program names.
    if (!routing.directPrograms.isEmpty()) {
      DiagnosticLog::add(QStringLiteral("vpn.routing: programs go through the tunnel on the Xray road"));
      // Cleared before the anyDirect() test and before the document is built, so neither of them
      // sees the program list.
      routing.directPrograms.clear();
    }
    routing.geoipAvailable = geoipBesideCores(env.programDir);
    // Direct traffic is bound to the physical adapter; without it, it would loop back into the tunnel.
    if (routing.anyDirect()) {
      const std::optional<QString> alias = co_await physicalInterface();
      // nullopt means that the host does not know the method, an empty text that it named no
      // interface. Both end the start with the same message; only the log line tells them apart.
      if (!alias || alias->isEmpty()) {
        DiagnosticLog::add(alias ? QStringLiteral("vpn.routing: no physical interface; nothing started")
                                 : QStringLiteral("vpn.routing: the host cannot name its physical interface; "
                                                  "nothing started"));
        co_return failure(XrayConfig::noDirectInterfaceMessage());
      }
      DiagnosticLog::add(QStringLiteral("vpn.routing: direct traffic leaves by ") + *alias);
      routing.directInterface = *alias;
    }
    request.socksHost = socksHost;
    // The listener may sit on the LAN address: only this start's tun2socks may use it.
    const XrayConfig::SocksAccount account = _newSocksAccount();
    // The same pair goes into the request and into the document, because tun2socks has to present
    // exactly what Xray's listener expects.
    request.socksUser = account.user;
    request.socksPass = account.pass;
    // servers.first() relies on the early return for an empty list above.
    document = co_await XrayConfig::buildConfigFromSubscription(subscription, socksHost, servers.first(),
                                                                account, routing);
    request.configPath = joinPath(tempDir, kXrayConfigFile);
  }
  // Cancelled while the addresses were looked up: the host is never asked.
  if (stillWanted && !stillWanted()) co_return failure(QString::fromLatin1(kStartCancelledText));
  // Written after the cancel check, so a cancelled start puts no document on disk, and before the
  // request, since the host is given only the path.
  _writeConfigFile(request.configPath, document);

  const EncodableValue answer = co_await channel().invokeMethod("startVpn", request.toEncodable());
  co_return _mapStartVpnResult(answer);
}

// The proxy road looks up no server addresses and takes no routing options: it needs a link, a
// core that can carry it, and free local ports. Each check comes before the file is written, so a
// refusal has changed nothing.
QCoro::Task<VpnStartResult> VpnService::_startProxy(QString subscription, std::function<bool()> stillWanted) {
  const Environment env = environment();
  const std::optional<QString> link = co_await XrayConfig::extractVlessLink(subscription.trimmed());
  // Thrown, not returned as a failed result: startVpn() removes the configuration files and passes
  // it on to the caller.
  if (!link || link->isEmpty()) throw AppError(VlessLink::noLinkMessage());

  // 1. The core decides the document and what the link may ask of it.
  const QString core = co_await proxyCore();
  // proxyCore() turns its failures into an empty name, so this covers a host that could not answer
  // as well as one that found no core.
  if (core.isEmpty()) {
    DiagnosticLog::add(QStringLiteral("vpn.proxy: no proxy core on this machine"));
    co_return failure(translated(kNoProxyCoreText));
  }
  // There are two kinds of document. A core that is not sing-box, v2ray for example, gets the Xray
  // reading of the link, the Xray backend and the Xray document.
  const bool singbox = core == QLatin1String(CoreCapabilities::kSingBox);
  const VlessLink vless = VlessLink::parse(*link, singbox ? VlessReading::kSingbox : VlessReading::kXray);
  // The parsed link serves this check and the log line; the document builders below take the
  // link's text.
  if (const std::optional<QString> refusal = CoreCapabilities::refusal(core, vless)) {
    DiagnosticLog::add(QStringLiteral("vpn.proxy: %1 cannot carry %2/%3%4; nothing started")
                           .arg(core, vless.network, vless.security,
                                vless.flow.isEmpty() ? QString() : QStringLiteral(" flow ") + vless.flow));
    co_return failure(*refusal);
  }

  // 2. Fresh loopback ports and the document.
  VpnStartRequest request;
  request.mode = ConnectionMode::proxy;
  request.proxyCore = core;
  // Picked once and used for both the document and the request, so the host looks for the core on
  // the ports the core was told to open.
  request.endpoints = ProxyEndpoints::pickFree();
  request.backend = singbox ? VpnStartRequest::Backend::singbox : VpnStartRequest::Backend::xray;
  request.configPath = joinPath(env.tempDir(), singbox ? kSingboxConfigFile : kXrayConfigFile);
  const QString document = singbox ? ProxyModeConfig::singboxDocument(*link, request.endpoints)
                                   : ProxyModeConfig::xrayDocument(*link, request.endpoints);
  DiagnosticLog::add(QStringLiteral("vpn.proxy: %1 on %2 (socks %3)")
                         .arg(core, request.endpoints.httpAddress())
                         .arg(request.endpoints.socksPort));
  if (stillWanted && !stillWanted()) co_return failure(QString::fromLatin1(kStartCancelledText));
  _writeConfigFile(request.configPath, document);

  // 3. The host starts the core and points the desktop at it.
  const EncodableValue answer = co_await channel().invokeMethod("startVpn", request.toEncodable());
  co_return _mapStartVpnResult(answer);
}

// Keeps the host's order and drops unknown keys and repeats: a list with one known mode twice and
// one unknown key gives a single mode. The result is never empty, because tun is put in when
// nothing usable is left.
QCoro::Task<QList<ConnectionMode>> VpnService::connectionModes() {
  QList<ConnectionMode> modes;
  try {
    const EncodableValue reply = co_await channel().invokeMethod("getConnectionModes");
    if (const auto* items = reply.getIf<EncodableList>()) {
      for (const EncodableValue& item : *items) {
        const std::optional<ConnectionMode> mode = ConnectionModes::fromKey(stringValue(&item).value_or(QString()));
        if (mode && !modes.contains(*mode)) modes.push_back(*mode);
      }
    }
  } catch (...) {
    // An exception in the middle of the loop would leave a partial list; it is dropped in favour
    // of the tun default.
    modes.clear();
  }
  if (modes.isEmpty()) modes.push_back(ConnectionMode::tun);
  co_return modes;
}

// nullopt means that no log could be had, an empty list that the host answered with no lines. An
// item that is not text becomes an empty line, so the number of lines stays the host's.
QCoro::Task<std::optional<QStringList>> VpnService::coreLog() {
  std::optional<QStringList> lines;
  try {
    const EncodableValue reply = co_await channel().invokeMethod("getCoreLog");
    if (const auto* items = reply.find("lines") ? reply.find("lines")->getIf<EncodableList>() : nullptr) {
      lines.emplace();
      for (const EncodableValue& item : *items) lines->push_back(stringValue(&item).value_or(QString()));
    }
  } catch (...) {
    lines.reset();
  }
  co_return lines;
}

// nullopt means that the question has no answer: the subscription holds no link, or looking at it
// failed. Callers must not read that as false.
QCoro::Task<std::optional<bool>> VpnService::fullTunnelUsesSingBox(QString subscription) {
  const QString programDir = environment().programDir;
  std::optional<bool> singbox;
  try {
    const std::optional<QString> link = co_await XrayConfig::extractVlessLink(subscription.trimmed());
    if (link && !link->isEmpty())
      singbox = co_await SingboxConfig::canUseSingBoxForSubscription(*link, programDir);
  } catch (const std::exception&) {
    singbox.reset();
  }
  co_return singbox;
}

// Three outcomes: a name, an empty text when the host names none, and nullopt when the host lacks
// the method. Other exceptions are not caught here; during a start, startVpn() turns a
// PlatformError into a failed result.
QCoro::Task<std::optional<QString>> VpnService::physicalInterface() {
  std::optional<QString> alias;
  try {
    const EncodableValue reply = co_await channel().invokeMethod("getPhysicalInterface");
    alias = stringValue(reply.find("alias")).value_or(QString());
  } catch (const MissingPluginError&) {
    alias.reset();
  }
  co_return alias;
}

QCoro::Task<QString> VpnService::proxyCore() {
  QString core;
  try {
    const EncodableValue reply = co_await channel().invokeMethod("getProxyCore");
    core = stringValue(reply.find("core")).value_or(QString());
  } catch (...) {
    core.clear();
  }
  co_return core;
}

// A PlatformError from the host is dropped and the stop ends normally. Other exceptions go on to
// the caller, but the configuration files are removed first in that case too.
QCoro::Task<void> VpnService::stopVpn() {
  try {
    co_await channel().invokeMethod("stopVpn");
  } catch (const PlatformError&) {
  } catch (...) {
    removeConfigFiles();
    throw;
  }
  removeConfigFiles();
}

// Tries both names, since the caller does not say which core ran. The sing-box log is not in the
// list and stays readable after a stop. A file that cannot be removed is logged and not thrown, so
// the call does not replace an exception being handled in startVpn() or stopVpn().
void VpnService::removeConfigFiles() {
  const QString tempDir = environment().tempDir();
  for (const char* name : {kXrayConfigFile, kSingboxConfigFile}) {
    QFile file(joinPath(tempDir, name));
    if (file.exists() && !file.remove()) {
      DiagnosticLog::add(
          QStringLiteral("vpn.files: could not remove %1: %2").arg(QLatin1String(name), file.errorString()));
    }
  }
}

// The same folder and name that _startVpn() puts into the request.
QString VpnService::singboxLogPath() { return joinPath(environment().tempDir(), kSingboxLogFile); }

// Only a boolean false from the host reports a missing network; an answer of another type leaves
// the default of true.
QCoro::Task<bool> VpnService::hasUsableNetwork() {
  bool usable = true;
  try {
    const EncodableValue reply = co_await channel().invokeMethod("hasUsableNetwork");
    if (const bool* flag = reply.getIf<bool>()) usable = *flag;
  } catch (...) {
    // Not known: taken as usable.
  }
  co_return usable;
}

// For callers that need the counters alone; the network change and the lost connection in the
// reading are dropped.
QCoro::Task<VpnTrafficStats> VpnService::getTrafficStats() { co_return (co_await readTraffic()).stats; }

// A failed call or an unreadable answer gives a default reading instead of an exception, so
// repeated polling needs no error handling of its own.
QCoro::Task<VpnTrafficReading> VpnService::readTraffic() {
  VpnTrafficReading reading;
  try {
    reading = _trafficReadingFromAnswer(co_await channel().invokeMethod("getVpnTrafficStats"));
  } catch (...) {
    reading = VpnTrafficReading{};
  }
  co_return reading;
}

// A missing counter counts as 0, but one that is not finite discards the whole set, so readable
// and unreadable numbers are never mixed. For example, rxBytes 1500.9 with the other three absent
// gives 1500, 0, 0, 0.
VpnTrafficStats VpnService::_trafficStatsFromAnswer(const EncodableValue& answer) {
  if (!answer.is<EncodableMap>()) return kNoTrafficStats;
  const auto rxBytes = counterValue(answer.find("rxBytes"));
  const auto txBytes = counterValue(answer.find("txBytes"));
  const auto rxPackets = counterValue(answer.find("rxPackets"));
  const auto txPackets = counterValue(answer.find("txPackets"));
  if (!rxBytes || !txBytes || !rxPackets || !txPackets) return kNoTrafficStats;
  const EncodableValue* available = answer.find("countersAvailable");
  // The counters count as available unless the host says false; an answer without the key means
  // true.
  return VpnTrafficStats{*rxBytes, *txBytes, *rxPackets, *txPackets,
                         !(available && *available == EncodableValue(false))};
}

VpnTrafficReading VpnService::_trafficReadingFromAnswer(const EncodableValue& answer) {
  VpnTrafficReading reading{_trafficStatsFromAnswer(answer), std::nullopt};
  const EncodableValue* networkChanged = answer.find("networkChanged");
  reading.networkChanged = networkChanged && *networkChanged == EncodableValue(true);
  // Ordinary answers carry no "connected" key; only the boolean false reports a lost tunnel.
  const EncodableValue* connected = answer.find("connected");
  // The counters sent along with a lost tunnel are replaced by kNoTrafficStats, while
  // networkChanged keeps the value read above.
  if (connected && *connected == EncodableValue(false)) {
    reading.stats = kNoTrafficStats;
    reading.connectionLost =
        _connectionLostText(stringValue(answer.find("vpnErrorCode")), stringValue(answer.find("vpnErrorDetail")));
  }
  return reading;
}

// "core_exited" with the detail "xray exit=23" names xray and 23. Another code, a missing detail
// or a form the pattern does not know, such as "xray exit=-1", gives the general text, so free
// text from the host is not shown here. Ten digits are enough for an unsigned 32-bit exit code, at
// most 4294967295.
QString VpnService::_connectionLostText(const std::optional<QString>& code, const std::optional<QString>& detail) {
  static const QRegularExpression coreExit(QStringLiteral("^(sing-box|xray|v2ray|tun2socks) exit=([0-9]{1,10})$"));
  if (code != kCoreExitedCode || !detail) return translated(kConnectionLostText);
  const QRegularExpressionMatch match = coreExit.match(*detail);
  if (!match.hasMatch()) return translated(kConnectionLostText);
  return translated(kCoreExitedText).arg(match.captured(1), match.captured(2));
}

// A null answer becomes a failed result, but an answer that is not a map with string keys throws
// AppError, which startVpn() passes on after its clean-up. Entries not touched here, such as
// "proxyAddress", stay in the result for its accessors.
VpnStartResult VpnService::_mapStartVpnResult(const EncodableValue& answer) {
  if (answer.isNull()) return failure(kUnknownText);
  auto map = answer.toStringKeyedMap();
  if (!map) throw AppError(QStringLiteral("startVpn: the host's answer is not a map with string keys"));

  VpnStartResult result{std::move(*map)};
  auto& values = result.values;
  const auto codeIt = values.find("vpnErrorCode");
  const std::optional<QString> code = codeIt == values.end() ? std::nullopt : stringValue(&codeIt->second);
  if (code && !code->isEmpty()) {
    const auto detailIt = values.find("vpnErrorDetail");
    const std::optional<QString> detail =
        detailIt == values.end() ? std::nullopt : stringValue(&detailIt->second);
    // The code takes precedence over an "error" the host may have sent as well. Both native keys
    // are then erased, so the interface finds one finished text; "connected" stays as the host set
    // it.
    values["error"] = EncodableValue(_windowsVpnErrorFromNative(*code, detail).toStdString());
    values.erase("vpnErrorCode");
    values.erase("vpnErrorDetail");
  } else if (auto it = values.find("error"); it != values.end()) {
    // Reached only without a code. An error sent as raw bytes is decoded to text, because error()
    // reads text and would otherwise return an empty string.
    if (const auto* bytes = it->second.getIf<EncodableBytes>()) {
      it->second = EncodableValue(decodeErrorBytes(*bytes).toStdString());
    }
  }
  return result;
}

// Picks a translated text by code and adds the host's detail in brackets at the end: a detail of
// "5" adds " (5)". A new native code needs its own branch here, or it gets the general text about
// routes from the last one.
QString VpnService::_windowsVpnErrorFromNative(const QString& code, const std::optional<QString>& detail) {
  const QString wintunPage = QString::fromLatin1(kWintunDownloadPage);
  QString message;
  if (code == u"invalid_args") {
    message = QCoreApplication::translate("VpnService", "Внутренняя ошибка параметров VPN.");
  } else if (code == u"no_ipv4_gateway") {
    message = QCoreApplication::translate("VpnService",
                                          "Не найден IPv4 шлюз для интернета. Проверьте Wi‑Fi или Ethernet.");
  } else if (code == u"tun_interface_not_up") {
    // The address is put in after translation, so a translation has to keep %1. The detail is
    // appended later and does not pass through arg(), so a percent sign in it stays as it is.
    message = QCoreApplication::translate(
                  "VpnService",
                  "Адаптер Wintun не перешёл в состояние «подключён». Положите wintun.dll в папку bin "
                  "рядом с tun2socks.exe (архив с %1 — файл amd64/wintun.dll), запускайте приложение от "
                  "имени администратора. Проверьте, что антивирус не блокирует tun2socks.exe.")
                  .arg(wintunPage);
  } else if (code == u"sing_box_exe_missing") {
    message = QCoreApplication::translate(
        "VpnService",
        "Не найден sing-box.exe в папке bin рядом с приложением. Запустите из папки app скрипт "
        "scripts\\prepare-xray-windows.ps1 (он также скачивает sing-box), затем пересоберите проект.");
  } else if (code == u"wintun_dll_missing") {
    message = QCoreApplication::translate(
                  "VpnService",
                  "Нет wintun.dll в папке bin (нужен и sing-box, и tun2socks). Запустите "
                  "scripts\\prepare-xray-windows.ps1 или скопируйте wintun.dll с %1 (amd64) в bin рядом с "
                  "sing-box.exe.")
                  .arg(wintunPage);
  } else if (code == u"sing_box_exited") {
    message = QCoreApplication::translate(
        "VpnService",
        "sing-box сразу завершился (часто из‑за ошибки в конфиге или прав). Запуск от администратора; "
        "проверьте подписку и bin\\wintun.dll. Код выхода: ");
  } else if (code == u"sing_box_start_failed") {
    message = QCoreApplication::translate(
        "VpnService",
        "Не удалось запустить sing-box. Запуск от имени администратора; проверьте конфиг и wintun.dll в "
        "bin.");
  } else if (code == u"tun_resolve_failed") {
    message = QCoreApplication::translate("VpnService", "Не удалось найти сетевой адаптер VeskVPN / Wintun.");
  } else if (code == u"ipv4_default_route_failed") {
    message = QCoreApplication::translate("VpnService",
                                          "Не удалось задать маршрут по умолчанию через VPN-туннель.");
  } else if (code == u"ipv6_guard_failed") {
    message = QCoreApplication::translate(
        "VpnService",
        "Не удалось закрыть IPv6 мимо VPN: адаптер VeskVPN не принимает маршруты IPv6. Подключение отменено, "
        "чтобы трафик не ушёл мимо туннеля. Включите IPv6 для адаптера или отключите «Защита от утечек» в "
        "настройках.");
  } else if (code == u"singbox_bypass_route_failed") {
    message = QCoreApplication::translate(
        "VpnService", "Не удалось добавить маршруты обхода к серверу VPN (нужны права администратора).");
  } else if (code == u"journal_write_failed") {
    message = QCoreApplication::translate(
        "VpnService",
        "Не удалось записать журнал изменений сети (%ProgramData%\\VeskVPN), поэтому подключение отменено и "
        "сеть осталась как была. Проверьте, что диск не заполнен и папка доступна для записи.");
  } else if (code == u"proxy_core_missing") {
    // The same text as when _startProxy() itself finds no core.
    message = translated(kNoProxyCoreText);
  } else if (code == u"proxy_core_changed") {
    message = QCoreApplication::translate("VpnService",
                                          "Ядро прокси сменилось, пока шло подключение. Подключитесь снова.");
  } else if (code == u"proxy_core_exited") {
    message = QCoreApplication::translate(
        "VpnService", "Ядро прокси сразу завершилось (часто из‑за ошибки в подписке или занятого порта).");
  } else if (code == u"proxy_port_timeout") {
    message = QCoreApplication::translate(
        "VpnService", "Ядро прокси не открыло свой порт за 10 секунд; подключение отменено.");
  } else if (code == u"elevation_required") {
    message = QCoreApplication::translate(
        "VpnService",
        "Без службы VeskVPN Tunnel подключение возможно только с правами администратора. Установите VeskVPN "
        "программой установки (она ставит службу) или запустите приложение от имени администратора.");
  } else if (code == u"tunnel_in_use") {
    message = QCoreApplication::translate(
        "VpnService",
        "VPN на этом компьютере уже подключён из другого окна VeskVPN (другой пользователь Windows). "
        "Отключите его там и попробуйте снова.");
  } else if (code == u"tunnel_service_unavailable" || code == u"tunnel_service_lost") {
    message = QCoreApplication::translate(
        "VpnService",
        "Служба VeskVPN Tunnel не отвечает. Перезапустите компьютер или переустановите VeskVPN; без службы "
        "подключение возможно только при запуске от имени администратора.");
  } else if (code == u"core_document_refused") {
    message = QCoreApplication::translate(
        "VpnService", "Конфигурация подключения отклонена: она не похожа на ту, что строит VeskVPN.");
  } else if (code == u"cancelled") {
    // Returns at once, so no detail is added: the text is then the same as for a start cancelled
    // before the host was asked.
    return QString::fromLatin1(kStartCancelledText);
  } else if (code == u"platform_unsupported") {
    message =
        QCoreApplication::translate("VpnService", "Подключение на этой системе пока не поддерживается.");
  } else {
    message = QCoreApplication::translate(
        "VpnService",
        "Маршруты VPN не применились. Запустите от имени администратора; проверьте wintun.dll и "
        "tun2socks.exe в папке bin.");
  }
  if (detail && !detail->isEmpty()) message += QStringLiteral(" (") + *detail + u')';
  return message;
}

// Draws the user name and the password separately from the operating system's random source, each
// kSocksSecretLength characters long. Nothing is stored here, so the pair exists only in the
// request and the document it is copied to.
XrayConfig::SocksAccount VpnService::_newSocksAccount() {
  // Static, so the lambda below can index it without capturing it.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof also counts the closing zero: 63 - 1 = 62 characters. bounded(62) then gives 0 to 61,
  // so the zero is never drawn.
  constexpr quint32 kAlphabetSize = sizeof(kAlphabet) - 1;
  auto draw = [] {
    QString secret;
    secret.reserve(kSocksSecretLength);
    for (int i = 0; i < kSocksSecretLength; ++i) {
      secret += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(kAlphabetSize)]);
    }
    return secret;
  };
  XrayConfig::SocksAccount account;
  account.user = draw();
  account.pass = draw();
  return account;
}

// Throws AppError on failure; startVpn() then removes whatever was written and passes the error
// on. A leftover that cannot be removed makes the open below fail, so an old document is not taken
// for the new one.
void VpnService::_writeConfigFile(const QString& path, const QString& text) {
  // A new file created owner-only; refusing an existing name means a planted link is never followed.
  QFile::remove(path);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    throw AppError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
  }
  const QByteArray bytes = text.toUtf8();
  // The count is compared in bytes, not characters, as a Cyrillic letter takes two bytes in UTF-8.
  // QFile buffers its writes, so without flush() a full disk could go unnoticed until the file is
  // closed, and the core would be given a document cut short.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    throw AppError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
  }
}

}  // namespace vesk
