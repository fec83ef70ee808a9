#include "app/services/server_resolver.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPromise>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QUrl>
#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <thread>

#include "app/services/dns_message.h"
#include "app/services/http_client.h"
#include "app/services/xray_config.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using LookupResult = std::optional<QList<QHostAddress>>;  // nothing: the lookup failed

constexpr auto kGooglePath = "/resolve";
constexpr auto kCloudflarePath = "/dns-query";

void report(const ResolverSettings& settings, const QString& step, const QElapsedTimer& timer,
            const QStringList& addresses, bool failed = false) {
  if (settings.onStep) settings.onStep({step, milliseconds(timer.elapsed()), addresses, failed});
}

// One detached thread per lookup: an abandoned getaddrinfo must neither hold a pool thread that the
// application waits for at exit nor touch anything but the promise it owns.
QFuture<LookupResult> startLookup(ResolverSettings::Lookup lookup, QString name, LookupFamily family) {
  QPromise<LookupResult> promise;
  QFuture<LookupResult> future = promise.future();
  promise.start();
  std::thread([promise = std::move(promise), lookup = std::move(lookup), name = std::move(name), family]() mutable {
    LookupResult result;
    try {
      result = lookup(name, family);
    } catch (...) {
    }
    promise.addResult(std::move(result));
    promise.finish();
  }).detach();
  return future;
}

QCoro::Task<QStringList> askDnsOverHttps(QUrl url, HttpHeaders headers, milliseconds limit) {
  try {
    const HttpPolicy policy{kBackendAnswerLimit, kInactivityLimit, RedirectRule::kNoDowngrade};
    const HttpResponse response = co_await HttpClient::send("GET", url, std::move(headers), {}, limit, policy);
    co_return DnsMessage::_parseDnsJsonAnswersA(response.status,
                                                decodeBodyText(response, DefaultCharset::kUtf8ForJsonType));
  } catch (...) {
    co_return QStringList{};
  }
}

QList<QList<QHostAddress>> machineInterfaces() {
  QList<QList<QHostAddress>> interfaces;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    QList<QHostAddress> addresses;
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) addresses.append(entry.ip());
    interfaces.append(addresses);
  }
  return interfaces;
}

}  // namespace

QStringList ServerResolver::_collectIpv4Only(const QList<QHostAddress>& addresses) {
  QStringList result;
  for (const QHostAddress& address : addresses) {
    if (address.protocol() != QAbstractSocket::IPv4Protocol) continue;
    const QString text = address.toString();
    if (!result.contains(text)) result.append(text);
  }
  return result;
}

QCoro::Task<std::optional<QStringList>> ServerResolver::_lookupSystem(QString name, LookupFamily family,
                                                                     ResolverSettings settings) {
  QFuture<LookupResult> future = startLookup(settings.systemLookup, name, family);
  QFutureWatcher<LookupResult> watcher;
  watcher.setFuture(future);
  if (!future.isFinished()) {
    const auto finished = co_await qCoro(&watcher, &QFutureWatcherBase::finished, settings.systemLookupLimit);
    if (!finished) co_return std::nullopt;
  }
  const LookupResult result = future.result();
  if (!result) co_return std::nullopt;
  co_return _collectIpv4Only(*result);
}

QCoro::Task<QStringList> ServerResolver::_resolveARecordsViaGoogleDns(QString name, ResolverSettings settings) {
  // The name as an address component: everything but letters, digits and -_.!~*'() is escaped.
  const QByteArray encoded = QUrl::toPercentEncoding(name, "!*'()");
  const QUrl url = QUrl::fromEncoded(settings.googleDnsOrigin.toUtf8() + kGooglePath + "?name=" + encoded + "&type=1");
  co_return co_await askDnsOverHttps(url, {}, settings.dnsOverHttpsLimit);
}

QCoro::Task<QStringList> ServerResolver::_resolveARecordsViaCloudflareDns(QString name, ResolverSettings settings) {
  // Query-parameter encoding: a space becomes "+".
  const QByteArray encoded = QUrl::toPercentEncoding(name).replace("%20", "+");
  const QUrl url =
      QUrl::fromEncoded(settings.cloudflareDnsOrigin.toUtf8() + kCloudflarePath + "?name=" + encoded + "&type=1");
  HttpHeaders headers;
  headers.emplace_back(QByteArrayLiteral("accept"), QByteArrayLiteral("application/dns-json"));
  co_return co_await askDnsOverHttps(url, std::move(headers), settings.dnsOverHttpsLimit);
}

QCoro::Task<QStringList> ServerResolver::_askUdpResolver(QHostAddress resolver, QString name,
                                                         ResolverSettings settings) {
  // A fresh, securely seeded generator per query: the identifier is what stops a spoofed answer.
  const auto id = static_cast<uint16_t>(QRandomGenerator::securelySeeded().bounded(65535));
  const QByteArray query = DnsMessage::_buildDnsUdpQueryA(name, id);
  if (query.isEmpty()) co_return QStringList{};  // a label over 63 bytes: nothing worth sending

  QUdpSocket socket;
  if (!socket.bind(QHostAddress::AnyIPv4, 0)) co_return QStringList{};
  // The answer is the first datagram from the resolver's address and port that echoes the identifier;
  // it or the time limit, whichever comes first, ends the wait.
  std::optional<QByteArray> answer;
  QPromise<void> done;
  QFutureWatcher<void> watcher;
  watcher.setFuture(done.future());
  done.start();
  const auto finish = [&done] {
    if (!done.future().isFinished()) done.finish();
  };
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &watcher, finish);
  QObject::connect(&socket, &QUdpSocket::readyRead, &watcher, [&] {
    while (!answer && socket.hasPendingDatagrams()) {
      const QNetworkDatagram datagram = socket.receiveDatagram();
      if (!datagram.isValid()) break;
      const bool fromResolver = datagram.senderAddress().isEqual(resolver, QHostAddress::TolerantConversion) &&
                                datagram.senderPort() == settings.udpPort;
      if (fromResolver && datagram.data().size() >= 2 && datagram.data().left(2) == query.left(2)) {
        answer = datagram.data();
        finish();  // the watcher reports through a posted event, after this slot has returned
        return;
      }
    }
  });
  if (socket.writeDatagram(query, resolver, settings.udpPort) != query.size()) co_return QStringList{};
  limit.start(settings.udpLimit);
  co_await qCoro(&watcher, &QFutureWatcherBase::finished);
  limit.stop();
  socket.disconnect();
  socket.close();
  if (!answer) co_return QStringList{};
  co_return DnsMessage::_parseDnsUdpResponseA(*answer);
}

QCoro::Task<QStringList> ServerResolver::_resolveARecordsViaUdpDns(QString name, ResolverSettings settings) {
  QStringList found;
  for (const QHostAddress& resolver : settings.udpResolvers) {
    try {
      for (const QString& address : co_await _askUdpResolver(resolver, name, settings)) {
        if (XrayConfig::_looksLikeIpv4(address) && !found.contains(address)) found.append(address);
      }
    } catch (...) {
    }
    if (!found.isEmpty()) break;
  }
  co_return found;
}

QCoro::Task<QStringList> ServerResolver::_resolveHostnameToARecords(QString name, ResolverSettings settings) {
  QElapsedTimer timer;
  timer.start();
  // Steps 1 and 2 share one guard: a failed or timed-out IPv4 lookup skips the any-family one.
  if (const auto ipv4 = co_await _lookupSystem(name, LookupFamily::ipv4Only, settings)) {
    report(settings, QStringLiteral("system-ipv4"), timer, *ipv4);
    if (!ipv4->isEmpty()) co_return *ipv4;
    timer.restart();
    const auto any = co_await _lookupSystem(name, LookupFamily::any, settings);
    report(settings, QStringLiteral("system-any"), timer, any.value_or(QStringList{}), !any);
    if (any && !any->isEmpty()) co_return *any;
  } else {
    report(settings, QStringLiteral("system-ipv4"), timer, {}, true);
  }

  timer.restart();
  QStringList addresses = co_await _resolveARecordsViaGoogleDns(name, settings);
  report(settings, QStringLiteral("google-doh"), timer, addresses);
  if (!addresses.isEmpty()) co_return addresses;

  timer.restart();
  addresses = co_await _resolveARecordsViaCloudflareDns(name, settings);
  report(settings, QStringLiteral("cloudflare-doh"), timer, addresses);
  if (!addresses.isEmpty()) co_return addresses;

  timer.restart();
  addresses = co_await _resolveARecordsViaUdpDns(name, settings);
  report(settings, QStringLiteral("udp-dns"), timer, addresses);
  co_return addresses;
}

QCoro::Task<QStringList> ServerResolver::resolveAllVlessServerIpv4s(QString subscription,
                                                                   ResolverSettings settings) {
  try {
    const std::optional<QString> link = co_await XrayConfig::_extractVlessLink(subscription.trimmed());
    if (!link || link->isEmpty()) co_return QStringList{};

    // The "address" parameter names the server to connect to when it differs from the link's host.
    const QString address = XrayConfig::_queryMapFromVless(*link).value(QStringLiteral("address"), QString()).trimmed();
    if (!address.isEmpty()) {
      if (XrayConfig::_looksLikeIpv4(address)) co_return QStringList{address};
      QStringList resolved = co_await _resolveHostnameToARecords(address, settings);
      if (!resolved.isEmpty()) co_return resolved;
    }

    const std::optional<QString> host = XrayConfig::_parseVlessHost(*link);
    if (!host || host->isEmpty()) co_return QStringList{};
    if (XrayConfig::_looksLikeIpv4(*host)) co_return QStringList{*host};
    co_return co_await _resolveHostnameToARecords(*host, settings);
  } catch (...) {
    co_return QStringList{};
  }
}

QCoro::Task<std::optional<QString>> ServerResolver::windowsLanIpv4ForSocks(ResolverSettings settings) {
  try {
    const QList<QList<QHostAddress>> interfaces =
        settings.listInterfaces ? settings.listInterfaces() : machineInterfaces();
    for (const QList<QHostAddress>& addresses : interfaces) {
      for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()) continue;
        const QString text = address.toString();
        if (text.startsWith(QLatin1String("169.254."))) continue;
        co_return text;
      }
    }
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace vesk

namespace vesk {

// Plain forwarding functions, not coroutines: the tasks come straight from the resolver.
QCoro::Task<QStringList> XrayConfig::resolveAllVlessServerIpv4s(QString subscription) {
  return ServerResolver::resolveAllVlessServerIpv4s(std::move(subscription), ResolverSettings{});
}

QCoro::Task<std::optional<QString>> XrayConfig::windowsLanIpv4ForSocks() {
  return ServerResolver::windowsLanIpv4ForSocks(ResolverSettings{});
}

}  // namespace vesk
