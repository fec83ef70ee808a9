#include "app/services/xray_config.h"

#include <QCoreApplication>
#include <QUrl>

#include "app/foundation/app_error.h"
#include "app/foundation/same_text.h"
#include "app/services/config_document.h"
#include "app/services/http_client.h"
#include "app/services/routing_rules.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kNoDirectInterfaceSource[] = QT_TRANSLATE_NOOP(
    "XrayConfig",
    "Не удалось определить сетевой адаптер для прямых соединений. Отключите обход VPN для сайтов или "
    "проверьте подключение к сети.");
static_assert(sameText(kNoDirectInterfaceSource, XrayConfig::kNoDirectInterfaceMessage));

constexpr int kInvalid = -1;
constexpr int kPadding = -2;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both alphabets; "%" may start an escaped "=".
int base64Value(char16_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  if (c == '=' || c == '%') return kPadding;
  return kInvalid;
}

int hexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void invalidBase64() {
  throw AppError(QStringLiteral("Invalid base64 data"));
}

// The text in the standard alphabet with complete padding: escapes resolved, missing padding added,
// existing padding checked.
QString normalizeBase64(const QString& source) {
  QString out;
  out.reserve(source.size() + 2);
  qsizetype firstPadding = -1;
  int paddingCount = 0;
  for (qsizetype i = 0; i < source.size();) {
    int c = source[i++].unicode();
    if (c == '%') {
      if (i + 2 <= source.size()) {
        const int high = hexValue(source[i].unicode());
        const int low = hexValue(source[i + 1].unicode());
        c = (high < 0 || low < 0) ? -1 : high * 16 + low;
        i += 2;
        if (c == '%') c = -1;  // "%25" is no alphabet character
      } else {
        c = -1;
      }
    }
    if (c < 0 || c > 127) invalidBase64();
    const int value = base64Value(static_cast<char16_t>(c));
    if (value >= 0) {
      out.append(QLatin1Char(kAlphabet[value]));
    } else if (value == kPadding) {
      if (firstPadding < 0) firstPadding = out.size();
      ++paddingCount;
      out.append(u'=');
    } else {
      invalidBase64();
    }
  }
  if (firstPadding >= 0) {
    if (out.size() % 4 != 0 || firstPadding + paddingCount != out.size() || paddingCount > 2) invalidBase64();
    return out;
  }
  const qsizetype tail = out.size() % 4;
  if (tail == 1) invalidBase64();
  if (tail > 1) out.append(QString(4 - tail, u'='));
  return out;
}

// Decodes complete base64 (either alphabet, "=" or "%3D" padding, no bits left over before padding).
QByteArray decodeBase64Strict(const QString& text) {
  QByteArray out;
  out.reserve(text.size() / 4 * 3 + 3);
  quint32 bits = 0;
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c > 127) invalidBase64();
    const int value = base64Value(c);
    if (value >= 0) {
      bits = ((bits << 6) | static_cast<quint32>(value)) & 0xFFFFFF;
      count = (count + 1) & 3;
      if (count == 0) {
        out.append(static_cast<char>(bits >> 16));
        out.append(static_cast<char>(bits >> 8));
        out.append(static_cast<char>(bits));
      }
      continue;
    }
    if (value != kPadding || count < 2) invalidBase64();
    if (count == 3) {
      if ((bits & 0x03) != 0) invalidBase64();
      out.append(static_cast<char>(bits >> 10));
      out.append(static_cast<char>(bits >> 2));
    } else {
      if ((bits & 0x0F) != 0) invalidBase64();
      out.append(static_cast<char>(bits >> 4));
    }
    // The rest must be exactly the missing padding characters, each "=" or "%3D".
    int needed = 4 - count;
    qsizetype j = i;
    while (needed > 0 && j < text.size()) {
      if (text[j] == u'=') {
        ++j;
      } else if (text[j] == u'%' && j + 2 < text.size() && text[j + 1] == u'3' &&
                 (text[j + 2] == u'D' || text[j + 2] == u'd')) {
        j += 3;
      } else {
        invalidBase64();
      }
      --needed;
    }
    if (needed > 0 || j != text.size()) invalidBase64();
    return out;
  }
  if (count != 0) invalidBase64();
  return out;
}

Json toJson(const QString& text) {
  return Json(ConfigDocument::utf8(text));
}

}  // namespace

QCoro::Task<std::optional<QString>> XrayConfig::extractVlessLink(QString subscription) {
  co_return co_await _extractVlessLink(subscription.trimmed());
}

QCoro::Task<std::optional<QString>> XrayConfig::_extractVlessLink(QString subscription) {
  if (subscription.startsWith(QString::fromUtf16(VlessLink::kScheme))) co_return subscription;
  if (subscription.startsWith(u"http://") || subscription.startsWith(u"https://")) {
    co_return co_await _fetchSubscription(subscription);
  }
  co_return _decodeBase64Subscription(subscription);
}

QCoro::Task<std::optional<QString>> XrayConfig::_fetchSubscription(QString address,
                                                                   std::chrono::milliseconds timeout) {
  try {
    HttpHeaders headers;
    headers.emplace_back(QByteArrayLiteral("User-Agent"), QByteArray(kSubscriptionUserAgent));
    headers.emplace_back(QByteArrayLiteral("Accept"), QByteArray(kSubscriptionAccept));
    // The document server is not the backend and gets no token: redirects to any http or https address
    // are followed, only never from https down to http.
    const HttpPolicy policy{kSubscriptionBodyLimit, kInactivityLimit, RedirectRule::kNoDowngrade,
                            std::nullopt};
    const HttpResponse response = co_await HttpClient::send(QByteArrayLiteral("GET"), QUrl(address),
                                                            std::move(headers), {}, timeout, policy);
    // Any status is read: a server may put the list on an error page as well.
    QString body = decodeBodyText(response, DefaultCharset::kLatin1).trimmed();
    if (!body.startsWith(QString::fromUtf16(VlessLink::kScheme))) body = _decodeSubscriptionPayload(body);
    co_return _firstVlessLine(body);
  } catch (...) {
    co_return std::nullopt;
  }
}

std::optional<QString> XrayConfig::_firstVlessLine(const QString& text) {
  const QString scheme = QString::fromUtf16(VlessLink::kScheme);
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    if (QStringView(text).mid(start, end - start).startsWith(scheme)) return text.mid(start, end - start);
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<QString> XrayConfig::_decodeBase64Subscription(const QString& text) {
  try {
    return _firstVlessLine(_decodeSubscriptionPayload(text));
  } catch (...) {
    return std::nullopt;
  }
}

QString XrayConfig::_decodeSubscriptionPayload(const QString& text) {
  return VlessLink::decodeUtf8(_decodeBase64Bytes(text));
}

QByteArray XrayConfig::_decodeBase64Bytes(const QString& text) {
  QString cleaned;
  cleaned.reserve(text.size());
  for (const QChar c : text) {
    if (!c.isSpace() && c != QChar(0xFEFF)) cleaned.append(c);
  }
  try {
    return decodeBase64Strict(normalizeBase64(cleaned));
  } catch (const AppError&) {
    return decodeBase64Strict(cleaned);
  }
}

std::optional<QString> XrayConfig::_vlessHostPortSegment(const QString& link) {
  const QString rest = VlessLink::withoutScheme(link);
  if (!rest.contains(u'@')) return std::nullopt;
  QString segment = VlessLink::restNoHash(link);
  const qsizetype question = segment.indexOf(u'?');
  if (question >= 0) segment.truncate(question);
  return segment;
}

HostPortText XrayConfig::_splitHostPort(const QString& segment) {
  return VlessLink::splitHostPortBracketed(segment);
}

std::optional<QString> XrayConfig::_parseVlessHost(const QString& link) {
  const std::optional<QString> segment = _vlessHostPortSegment(link);
  if (!segment || segment->isEmpty()) return std::nullopt;
  return _splitHostPort(*segment).host;
}

VlessQuery XrayConfig::_queryMapFromVless(const QString& link) {
  const qsizetype hash = link.indexOf(u'#');
  const QString beforeHash = hash < 0 ? link : link.left(hash);
  const qsizetype question = beforeHash.indexOf(u'?');
  if (question < 0) return {};
  return VlessLink::parseQueryTolerant(beforeHash.mid(question + 1));
}

QString XrayConfig::noDirectInterfaceMessage() {
  return QCoreApplication::translate("XrayConfig", kNoDirectInterfaceSource);
}

QCoro::Task<QString> XrayConfig::buildConfigFromSubscription(QString subscriptionSource, QString socksListen,
                                                             QString serverAddress,
                                                             SocksAccount socksAccount, RoutingOptions options) {
  const std::optional<QString> link = co_await _extractVlessLink(subscriptionSource.trimmed());
  if (!link || link->isEmpty()) throw AppError(VlessLink::noLinkMessage());
  co_return _buildConfigFromVless(*link, serverAddress, socksListen, socksAccount, options);
}

QString XrayConfig::_buildConfigFromVless(const QString& link, const QString& serverAddress,
                                          const QString& socksListen, const SocksAccount& socksAccount,
                                          const RoutingOptions& options) {
  const VlessLink vless = VlessLink::parse(link, VlessReading::kXray);
  // Direct traffic bound to no adapter would follow the default route back into the tunnel.
  const QString directInterface = options.anyDirect() ? options.directInterface : QString();
  if (options.anyDirect() && directInterface.trimmed().isEmpty()) {
    throw AppError(noDirectInterfaceMessage());
  }

  Json socksSettings = Json::object();
  if (!socksAccount.user.isEmpty() || !socksAccount.pass.isEmpty()) {
    socksSettings["auth"] = "password";
    socksSettings["accounts"] =
        Json::array({Json{{"user", toJson(socksAccount.user)}, {"pass", toJson(socksAccount.pass)}}});
  }
  socksSettings["udp"] = true;

  Json document = Json::object();
  document["log"] = Json{{"loglevel", "warning"}};
  document["dns"] = Json{{"servers", Json::array({"1.1.1.1", "8.8.8.8"})}, {"queryStrategy", "UseIPv4"}};

  Json inbound = Json::object();
  inbound["tag"] = "socks-in";
  inbound["listen"] = socksListen.isEmpty() ? Json(kSocksListenFallback) : toJson(socksListen);
  inbound["port"] = kSocksPort;
  inbound["protocol"] = "socks";
  inbound["settings"] = std::move(socksSettings);
  inbound["sniffing"] = Json{{"enabled", true}, {"destOverride", Json::array({"http", "tls", "quic"})}};
  document["inbounds"] = Json::array({std::move(inbound)});

  document["outbounds"] = _buildOutbounds(vless, serverAddress, directInterface);
  document["routing"] = Json{{"domainStrategy", "IPIfNonMatch"}, {"rules", _buildRoutingRules(options)}};
  return ConfigDocument::dump(document);
}

nlohmann::ordered_json XrayConfig::_buildOutbounds(const VlessLink& vless, const QString& serverAddress,
                                                   const QString& directInterface) {
  Json user = Json::object();
  user["id"] = toJson(vless.userId);
  user["encryption"] = toJson(vless.encryption);
  if (!vless.flow.isEmpty()) user["flow"] = toJson(vless.flow);

  Json server = Json::object();
  server["address"] = toJson(serverAddress.isEmpty() ? vless.host : serverAddress);
  server["port"] = vless.port;
  server["users"] = Json::array({std::move(user)});

  Json proxy = Json::object();
  proxy["protocol"] = "vless";
  proxy["tag"] = "proxy";
  proxy["settings"] = Json{{"vnext", Json::array({std::move(server)})}};
  proxy["streamSettings"] = _buildVlessStreamSettings(vless.fingerprint, vless.network, vless.query,
                                                      vless.publicKey, vless.security, vless.shortId,
                                                      vless.serverName);
  Json direct = Json{{"protocol", "freedom"}, {"tag", "direct"}};
  // Xray binds the socket to the adapter by name (on Windows too).
  if (!directInterface.isEmpty()) {
    direct["streamSettings"] = Json{{"sockopt", Json{{"interface", toJson(directInterface)}}}};
  }
  return Json::array(
      {std::move(proxy), std::move(direct), Json{{"protocol", "blackhole"}, {"tag", "block"}}});
}

nlohmann::ordered_json XrayConfig::_buildRoutingRules(const RoutingOptions& options) {
  const auto directRule = [](const char* key, Json items) {
    Json rule = Json::object();
    rule["type"] = "field";
    rule[key] = std::move(items);
    rule["outboundTag"] = "direct";
    return rule;
  };
  Json rules = Json::array();
  Json blockQuic = Json::object();
  blockQuic["type"] = "field";
  blockQuic["network"] = "udp";
  blockQuic["port"] = "443";
  blockQuic["outboundTag"] = "block";
  rules.push_back(std::move(blockQuic));
  // Matched on the name the SOCKS request carries or the inbound's sniffer read.
  if (options.directRussian) {
    Json domains = Json::array();
    for (const char* suffix : RoutingRules::kRussianSuffixes) {
      domains.push_back(std::string("domain:") + suffix);
    }
    rules.push_back(directRule("domain", std::move(domains)));
    if (options.geoipAvailable) rules.push_back(directRule("ip", Json::array({"geoip:ru"})));
  }
  const RoutingRules::DirectNames names = RoutingRules::directNames(options.directDomains);
  if (!names.isEmpty()) {
    Json domains = Json::array();
    for (const RoutingRules::DirectNames::Entry& entry : names.ordered) {
      domains.push_back(
          toJson((entry.suffix ? QStringLiteral("domain:") : QStringLiteral("full:")) + entry.name));
    }
    rules.push_back(directRule("domain", std::move(domains)));
  }
  Json toProxy = Json::object();
  toProxy["type"] = "field";
  toProxy["outboundTag"] = "proxy";
  toProxy["network"] = "tcp,udp";
  rules.push_back(std::move(toProxy));
  return rules;
}

nlohmann::ordered_json XrayConfig::_buildVlessStreamSettings(const QString& fingerprint,
                                                             const QString& network, const VlessQuery& query,
                                                             const QString& publicKey,
                                                             const QString& security, const QString& shortId,
                                                             const QString& serverName) {
  Json settings = Json::object();
  settings["network"] = toJson(network);
  settings["security"] = toJson(security);
  if (security == u"reality") {
    Json reality = Json::object();
    reality["serverName"] = toJson(serverName);
    reality["fingerprint"] = toJson(fingerprint);
    reality["publicKey"] = toJson(publicKey);
    reality["shortId"] = toJson(shortId);
    reality["show"] = false;
    const QString spiderX =
        query.value(QStringLiteral("spx"), QStringLiteral("spiderX"), QString()).trimmed();
    if (!spiderX.isEmpty()) reality["spiderX"] = toJson(spiderX);
    settings["realitySettings"] = std::move(reality);
  }
  if (security == u"tls") settings["tlsSettings"] = _buildTlsSettings(serverName, query);

  const QString path = query.value(QStringLiteral("path"), QStringLiteral("/"));
  const QString host = query.value(QStringLiteral("host"), QString());
  if (network == u"grpc") {
    Json grpc = Json::object();
    grpc["serviceName"] = toJson(query.value(QStringLiteral("serviceName"), QString()));
    const QString authority = query.value(QStringLiteral("authority"), QString());
    if (!authority.isEmpty()) grpc["authority"] = toJson(authority);
    settings["grpcSettings"] = std::move(grpc);
  } else if (network == u"ws") {
    Json ws = Json::object();
    ws["path"] = toJson(path);
    if (!host.isEmpty()) ws["headers"] = Json{{"Host", toJson(host)}};
    settings["wsSettings"] = std::move(ws);
  } else if (network == u"httpupgrade") {
    Json upgrade = Json::object();
    upgrade["path"] = toJson(path);
    if (!host.isEmpty()) upgrade["host"] = toJson(host);
    settings["httpupgradeSettings"] = std::move(upgrade);
  } else if (network == u"xhttp" || network == u"splithttp") {
    Json xhttp = Json::object();
    xhttp["path"] = toJson(path);
    if (!host.isEmpty()) xhttp["host"] = toJson(host);
    xhttp["mode"] = toJson(query.value(QStringLiteral("mode"), QStringLiteral("auto")));
    settings["xhttpSettings"] = std::move(xhttp);
  }

  if (network == u"tcp" && query.value(QStringLiteral("headerType"), QString()).toLower() == u"http") {
    Json header = Json::object();
    header["type"] = "http";
    const QString requestPath = query.value(QStringLiteral("path"), QString());
    if (!requestPath.isEmpty()) header["request"] = Json{{"path", Json::array({toJson(requestPath)})}};
    settings["tcpSettings"] = Json{{"header", std::move(header)}};
  }
  return settings;
}

nlohmann::ordered_json XrayConfig::_buildTlsSettings(const QString& serverName, const VlessQuery& query) {
  Json tls = Json::object();
  tls["serverName"] = toJson(serverName);
  if (ConfigDocument::allowsInsecure(query)) tls["allowInsecure"] = true;
  const QStringList alpn = ConfigDocument::alpnList(query);
  if (!alpn.isEmpty()) {
    Json items = Json::array();
    for (const QString& item : alpn) items.push_back(toJson(item));
    tls["alpn"] = std::move(items);
  }
  return tls;
}

}  // namespace vesk
