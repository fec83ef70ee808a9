#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/services/system_name_lookup.h"

namespace vesk {

// One step of the hostname chain, for tools that show how a name was resolved.
struct ResolverStepReport {
  QString step;  // "system-ipv4", "system-any", "google-doh", "cloudflare-doh", "udp-dns"
  std::chrono::milliseconds elapsed{0};
  QStringList addresses;
  bool failed = false;  // a system lookup that failed or ran out of time
};

// Every outside endpoint and time limit of the resolver. The defaults are the real services and the
// production limits; tests point them at loopback servers.
struct ResolverSettings {
  using Lookup = std::function<QList<QHostAddress>(const QString& name, LookupFamily family)>;
  using InterfaceLister = std::function<QList<QList<QHostAddress>>()>;  // addresses per interface

  QString googleDnsOrigin = QStringLiteral("https://dns.google");             // + "/resolve"
  QString cloudflareDnsOrigin = QStringLiteral("https://cloudflare-dns.com");  // + "/dns-query"
  QList<QHostAddress> udpResolvers = {QHostAddress(QStringLiteral("8.8.8.8")), QHostAddress(QStringLiteral("1.1.1.1")),
                                      QHostAddress(QStringLiteral("9.9.9.9"))};
  quint16 udpPort = 53;
  Lookup systemLookup = &SystemNameLookup::lookup;  // blocking; runs on its own thread
  InterfaceLister listInterfaces;                   // empty: the machine's interfaces
  std::chrono::milliseconds systemLookupLimit{12000};
  std::chrono::milliseconds dnsOverHttpsLimit{8000};
  std::chrono::milliseconds udpLimit{4000};
  std::function<void(const ResolverStepReport&)> onStep;  // optional observer
};

// The VPN server's IPv4 addresses and the local address for the SOCKS listener. Stateless: every call
// starts from scratch, and no operation fails towards its caller (failures become empty results).
class ServerResolver {
 public:
  // The server's IPv4 addresses for a subscription string: the link's "address" parameter (an IPv4 text as
  // it is, a name resolved), then the link's host. Empty when nothing is found.
  static QCoro::Task<QStringList> resolveAllVlessServerIpv4s(QString subscription, ResolverSettings settings = {});

  // The chain: system resolver IPv4-only, then any family (skipped when the first failed or timed out),
  // Google's and Cloudflare's DNS-over-HTTPS JSON, then UDP DNS; the first non-empty step wins.
  static QCoro::Task<QStringList> _resolveHostnameToARecords(QString name, ResolverSettings settings = {});

  // The IPv4 addresses as dotted text, first occurrence kept.
  static QStringList _collectIpv4Only(const QList<QHostAddress>& addresses);

  // A system lookup off the event loop within the time limit; nothing on failure or time-out. A lookup that
  // outlives its limit is abandoned and finishes harmlessly on its own thread.
  static QCoro::Task<std::optional<QStringList>> _lookupSystem(QString name, LookupFamily family,
                                                               ResolverSettings settings = {});

  static QCoro::Task<QStringList> _resolveARecordsViaGoogleDns(QString name, ResolverSettings settings = {});
  static QCoro::Task<QStringList> _resolveARecordsViaCloudflareDns(QString name, ResolverSettings settings = {});
  static QCoro::Task<QStringList> _resolveARecordsViaUdpDns(QString name, ResolverSettings settings = {});

  // The first IPv4 address of the interfaces in platform order that is neither loopback nor 169.254.x.x.
  static QCoro::Task<std::optional<QString>> windowsLanIpv4ForSocks(ResolverSettings settings = {});

 private:
  static QCoro::Task<QStringList> _askUdpResolver(QHostAddress resolver, QString name, ResolverSettings settings);
};

}  // namespace vesk
