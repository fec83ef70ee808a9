#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "app/services/vless_query.h"

namespace vesk {

// The two ways the builders read a link. Xray: bracket-aware host-port split, public key as written.
// sing-box: plain split (brackets kept, nothing trimmed), public key trimmed.
enum class VlessReading { kXray, kSingbox };

// Host text and port text of a host-port segment, before the port is parsed.
struct HostPortText {
  QString host;
  QString port;
};

// One parsed VLESS share link: "vless://" USER "@" HOSTPORT [PATH] ["?" QUERY] ["#" NAME], read by position.
struct VlessLink {
  // Russian texts; the interface shows noLinkMessage() and the parser's failures in its own language.
  static constexpr char16_t kNoLinkMessage[] = u"Не удалось извлечь vless ссылку";
  static constexpr char kBadFormatMessage[] = QT_TRANSLATE_NOOP("VlessLink", "Неверный формат vless");
  static constexpr char16_t kScheme[] = u"vless://";
  static constexpr qint64 kDefaultPort = 443;

  QString userId;           // before the first "@", trimmed, not decoded
  QString hostPortSegment;  // after "@", before "#" and "?"; a path after the port stays in it
  QString host;
  qint64 port = kDefaultPort;
  VlessQuery query;

  // Values derived from the query, with their aliases and defaults.
  QString fingerprint;
  QString publicKey;
  QString shortId;
  QString security;
  QString serverName;
  QString network;
  QString flow;
  QString encryption;
  QString spiderX;

  // kNoLinkMessage in the interface's language: the subscription holds no link.
  static QString noLinkMessage();

  // Throws AppError: kBadFormatMessage without "@", the percent decoder's text for a bad query value.
  static VlessLink parse(const QString& link, VlessReading reading);

  // The link with its first "vless://" removed, wherever it stands.
  static QString withoutScheme(const QString& link);
  // Text after the first "@" up to the first "#" (the whole rest without "@").
  static QString restNoHash(const QString& link);

  // "%XX" gives one byte, other characters must be ASCII and stand for themselves ("+" stays "+"); the
  // bytes must be UTF-8. Throws AppError otherwise.
  static QString percentDecode(const QString& text);
  // Strict bytes-to-text: a malformed UTF-8 sequence throws AppError.
  static QString decodeUtf8(const QByteArray& bytes);

  // "k=v&k2=v2": pieces without "=" or with an empty key are skipped, the last repeat wins.
  // Strict: a bad value throws. Tolerant: any failure gives an empty map.
  static VlessQuery parseQuery(const QString& queryText);
  static VlessQuery parseQueryTolerant(const QString& queryText);

  // Decimal with optional sign or "0x" hexadecimal, surrounding white space allowed.
  static std::optional<qint64> parseInteger(const QString& text);
  // The port text as a number; kDefaultPort when it does not parse.
  static qint64 parsePort(const QString& portText);

  // Bracket-aware split: "[v6]:port", "[v6]", "host:port", "host".
  static HostPortText splitHostPortBracketed(const QString& segment);
  // Plain split at the last ":", no trimming and no brackets.
  static HostPortText splitHostPortPlain(const QString& segment);

  // Whole text matches ^\d{1,3}(\.\d{1,3}){3}$ (ASCII digits, no range check).
  static bool looksLikeIpv4(const QString& text);

  // Trimmed; first item of a comma list; a hexadecimal value longer than 16 digits cut to 16.
  static QString normalizeShortId(const QString& raw);
};

}  // namespace vesk
