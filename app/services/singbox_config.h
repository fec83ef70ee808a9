#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/services/routing_options.h"
#include "app/services/vless_link.h"
#include "app/services/vless_query.h"

namespace vesk {

// The sing-box configuration document and the choice between sing-box and Xray.
class SingboxConfig {
 public:
  static constexpr char kGoogleDnsHost[] = "dns.google";
  static constexpr char kInterfaceName[] = "VeskVPN";
  static constexpr char kEarlyDataHeader[] = "Sec-WebSocket-Protocol";

  // The document as text. Throws AppError with the texts of VlessLink or the percent decoder.
  static QCoro::Task<QString> buildConfigFromSubscription(QString subscriptionSource, QStringList serverIpv4s,
                                                          RoutingOptions options = {});
  // The document for a link already extracted; `serverIpv4s` only feed the bypass rules.
  static QString _buildConfigFromVless(const QString& link, const QStringList& serverIpv4s,
                                       const RoutingOptions& options = {});

  // True when the link's transport runs on sing-box and the core lies in `programDir`/bin.
  // Throws the percent decoder's AppError for a bad query value.
  static QCoro::Task<bool> canUseSingBoxForSubscription(QString subscriptionSource, QString programDir = {});
  // `programDir`/bin/sing-box.exe (bin/sing-box off Windows); empty means the running program's folder.
  static QString singBoxPath(const QString& programDir = {});

  // The VLESS outbound "proxy"; a server given by name is looked up with the "local" DNS server.
  static nlohmann::ordered_json _buildVlessOutbound(const VlessLink& vless);
  static std::optional<nlohmann::ordered_json> _buildTls(const QString& fingerprint, const VlessQuery& query,
                                                         const QString& publicKey, const QString& security,
                                                         const QString& shortId, const QString& serverName);
  static std::optional<nlohmann::ordered_json> _buildTransport(const QString& network,
                                                               const VlessQuery& query);
  static VlessQuery _parseQuery(const QString& link);
  static QString _restNoHash(const QString& link) { return VlessLink::restNoHash(link); }
  static bool _looksLikeIpv4(const QString& text) { return VlessLink::looksLikeIpv4(text); }
};

}  // namespace vesk
