#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/services/routing_options.h"
#include "app/services/vless_link.h"
#include "app/services/vless_query.h"

namespace vesk {

// Link extraction from the stored subscription string, and the Xray configuration document built from it.
class XrayConfig {
 public:
  static constexpr int kSocksPort = 10808;
  static constexpr char kSocksListenFallback[] = "127.0.0.1";
  static constexpr std::chrono::milliseconds kSubscriptionFetchTimeout{15000};
  static constexpr char kSubscriptionUserAgent[] = "VeskVPN/1.0 (compatible; subscription fetch)";
  static constexpr char kSubscriptionAccept[] = "text/plain, application/json, */*";
  // Something goes direct but the caller named no physical adapter to bind the direct outbound to. The
  // Russian text; noDirectInterfaceMessage() is the one in the interface's language.
  static constexpr char16_t kNoDirectInterfaceMessage[] =
      u"Не удалось определить сетевой адаптер для прямых соединений. Отключите обход VPN для сайтов или "
      u"проверьте подключение к сети.";
  static QString noDirectInterfaceMessage();

  // Credentials the SOCKS inbound requires, drawn fresh for each start; both empty means a listener
  // without authentication (only for inspecting documents with a loopback listener).
  struct SocksAccount {
    QString user;
    QString pass;
  };

  // Link extraction. Never fails: every failure gives nullopt.
  static QCoro::Task<std::optional<QString>> extractVlessLink(QString subscription);
  static QCoro::Task<std::optional<QString>> _extractVlessLink(QString subscription);
  static QCoro::Task<std::optional<QString>> _fetchSubscription(
      QString address, std::chrono::milliseconds timeout = kSubscriptionFetchTimeout);
  static std::optional<QString> _decodeBase64Subscription(const QString& text);
  // Throws AppError on bad base64 or bad UTF-8.
  static QString _decodeSubscriptionPayload(const QString& text);
  static QByteArray _decodeBase64Bytes(const QString& text);

  // Pieces of a link used by the resolver.
  static std::optional<QString> _vlessHostPortSegment(const QString& link);
  static HostPortText _splitHostPort(const QString& segment);
  static std::optional<QString> _parseVlessHost(const QString& link);
  static VlessQuery _queryMapFromVless(const QString& link);
  static bool _looksLikeIpv4(const QString& text) { return VlessLink::looksLikeIpv4(text); }

  // Server address resolution with the real services (ServerResolver, server_resolver.cpp).
  static QCoro::Task<QStringList> resolveAllVlessServerIpv4s(QString subscription);
  static QCoro::Task<std::optional<QString>> windowsLanIpv4ForSocks();

  // The document as text. Throws AppError with the texts of VlessLink or the percent decoder, and
  // kNoDirectInterfaceMessage when options.anyDirect() holds without options.directInterface.
  static QCoro::Task<QString> buildConfigFromSubscription(QString subscriptionSource, QString socksListen,
                                                          QString serverAddress, SocksAccount socksAccount,
                                                          RoutingOptions options = {});
  static QString _buildConfigFromVless(const QString& link, const QString& serverAddress,
                                       const QString& socksListen, const SocksAccount& socksAccount,
                                       const RoutingOptions& options = {});
  // The VLESS outbound "proxy" (to `serverAddress`, the link's host when empty), then "direct" and "block".
  // "direct" is bound to `directInterface` when one is given.
  static nlohmann::ordered_json _buildOutbounds(const VlessLink& vless, const QString& serverAddress,
                                                const QString& directInterface = {});
  // QUIC to port 443 blocked (browsers fall back to TCP), the names the user sends direct to "direct",
  // everything else to "proxy".
  static nlohmann::ordered_json _buildRoutingRules(const RoutingOptions& options = {});
  static nlohmann::ordered_json _buildVlessStreamSettings(const QString& fingerprint, const QString& network,
                                                          const VlessQuery& query, const QString& publicKey,
                                                          const QString& security, const QString& shortId,
                                                          const QString& serverName);
  static nlohmann::ordered_json _buildTlsSettings(const QString& serverName, const VlessQuery& query);

  // The first line of `text` (split at line feeds) that begins with "vless://".
  static std::optional<QString> _firstVlessLine(const QString& text);
};

}  // namespace vesk
