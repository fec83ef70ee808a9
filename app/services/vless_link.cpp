#include "app/services/vless_link.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <limits>

#include "app/foundation/app_error.h"
#include "app/foundation/same_text.h"

namespace vesk {
namespace {

constexpr char kNoLinkSource[] = QT_TRANSLATE_NOOP("VlessLink", "Не удалось извлечь vless ссылку");
static_assert(sameText(kNoLinkSource, VlessLink::kNoLinkMessage));

QString translated(const char* source) { return QCoreApplication::translate("VlessLink", source); }

int hexDigitValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

bool isAsciiDigit(QChar c) {
  return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isHexOnly(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (hexDigitValue(c) < 0) return false;
  }
  return true;
}

// Digits of `base` from `text[from..]` into a non-negative value up to `limit`; nullopt on any other
// character, no digits or overflow.
std::optional<quint64> parseDigits(const QString& text, qsizetype from, int base, quint64 limit) {
  if (from >= text.size()) return std::nullopt;
  quint64 value = 0;
  for (qsizetype i = from; i < text.size(); ++i) {
    const int digit =
        base == 16 ? hexDigitValue(text[i]) : (isAsciiDigit(text[i]) ? text[i].unicode() - '0' : -1);
    if (digit < 0) return std::nullopt;
    if (value > (limit - static_cast<quint64>(digit)) / static_cast<quint64>(base)) return std::nullopt;
    value = value * static_cast<quint64>(base) + static_cast<quint64>(digit);
  }
  return value;
}

}  // namespace

QString VlessLink::withoutScheme(const QString& link) {
  const QString scheme = QString::fromUtf16(kScheme);
  const qsizetype at = link.indexOf(scheme);
  if (at < 0) return link;
  return link.left(at) + link.mid(at + scheme.size());
}

QString VlessLink::restNoHash(const QString& link) {
  const QString rest = withoutScheme(link);
  const qsizetype at = rest.indexOf(u'@');
  QString afterAt = at < 0 ? rest : rest.mid(at + 1);
  const qsizetype hash = afterAt.indexOf(u'#');
  if (hash >= 0) afterAt.truncate(hash);
  return afterAt;
}

QString VlessLink::noLinkMessage() { return translated(kNoLinkSource); }

VlessLink VlessLink::parse(const QString& link, VlessReading reading) {
  const QString rest = withoutScheme(link);
  const qsizetype at = rest.indexOf(u'@');
  if (at < 0) throw AppError(translated(kBadFormatMessage));

  VlessLink result;
  result.userId = rest.left(at).trimmed();
  QString afterAt = rest.mid(at + 1);
  const qsizetype hash = afterAt.indexOf(u'#');
  if (hash >= 0) afterAt.truncate(hash);
  const qsizetype question = afterAt.indexOf(u'?');
  result.hostPortSegment = question < 0 ? afterAt : afterAt.left(question);
  const QString queryText = question < 0 ? QString() : afterAt.mid(question + 1);

  const HostPortText split = reading == VlessReading::kXray ? splitHostPortBracketed(result.hostPortSegment)
                                                            : splitHostPortPlain(result.hostPortSegment);
  result.host = split.host;
  result.port = parsePort(split.port);
  result.query = parseQuery(queryText);

  const VlessQuery& q = result.query;
  result.fingerprint = q.value(QStringLiteral("fp"), QStringLiteral("fingerprint"), QStringLiteral("chrome"));
  result.publicKey = q.value(QStringLiteral("pbk"), QStringLiteral("publicKey"), QString());
  if (reading == VlessReading::kSingbox) result.publicKey = result.publicKey.trimmed();
  result.shortId = normalizeShortId(q.value(QStringLiteral("sid"), QStringLiteral("shortId"), QString()));
  result.security = q.value(QStringLiteral("security"), QStringLiteral("reality"));
  // A REALITY link exported with security=tls still carries its key and short id.
  if (result.security == u"tls" && !result.publicKey.isEmpty() && !result.shortId.isEmpty()) {
    result.security = QStringLiteral("reality");
  }
  result.serverName = q.value(QStringLiteral("sni"), QStringLiteral("serverName"), result.host);
  result.network = q.value(QStringLiteral("type"), QStringLiteral("tcp"));
  result.flow = q.value(QStringLiteral("flow"), QString());
  result.encryption = q.value(QStringLiteral("encryption"), QStringLiteral("none"));
  result.spiderX = q.value(QStringLiteral("spx"), QStringLiteral("spiderX"), QString()).trimmed();
  return result;
}

QString VlessLink::normalizeShortId(const QString& raw) {
  QString value = raw.trimmed();
  const qsizetype comma = value.indexOf(u',');
  if (comma >= 0) value = value.left(comma).trimmed();
  if (value.size() > 16 && isHexOnly(value)) value.truncate(16);
  return value;
}

QString VlessLink::decodeUtf8(const QByteArray& bytes) {
  // A leading byte order mark is kept as a character, like any other.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw AppError(QStringLiteral("Invalid UTF-8 data"));
  return text;
}

QString VlessLink::percentDecode(const QString& text) {
  bool plain = true;
  for (const QChar c : text) {
    if (c.unicode() > 127 || c == u'%') {
      plain = false;
      break;
    }
  }
  if (plain) return text;

  QByteArray bytes;
  bytes.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c > 127) throw AppError(QStringLiteral("Illegal percent encoding in URI"));
    if (c != u'%') {
      bytes.append(static_cast<char>(c));
      continue;
    }
    if (i + 3 > text.size()) throw AppError(QStringLiteral("Truncated URI"));
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) throw AppError(QStringLiteral("Invalid URL encoding"));
    bytes.append(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decodeUtf8(bytes);
}

VlessQuery VlessLink::parseQuery(const QString& queryText) {
  VlessQuery query;
  if (queryText.isEmpty()) return query;
  qsizetype start = 0;
  while (start <= queryText.size()) {
    qsizetype end = queryText.indexOf(u'&', start);
    if (end < 0) end = queryText.size();
    const QStringView piece = QStringView(queryText).mid(start, end - start);
    const qsizetype eq = piece.indexOf(u'=');
    if (eq > 0) query.set(piece.left(eq).toString(), percentDecode(piece.mid(eq + 1).toString()));
    start = end + 1;
  }
  return query;
}

VlessQuery VlessLink::parseQueryTolerant(const QString& queryText) {
  try {
    return parseQuery(queryText);
  } catch (const AppError&) {
    return {};
  }
}

std::optional<qint64> VlessLink::parseInteger(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
    negative = t[i] == u'-';
    ++i;
  }
  int base = 10;
  if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  const quint64 limit = static_cast<quint64>(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
  const std::optional<quint64> magnitude = parseDigits(t, i, base, limit);
  if (!magnitude) return std::nullopt;
  if (negative) return static_cast<qint64>(0 - *magnitude);
  return static_cast<qint64>(*magnitude);
}

qint64 VlessLink::parsePort(const QString& portText) {
  return parseInteger(portText).value_or(kDefaultPort);
}

HostPortText VlessLink::splitHostPortBracketed(const QString& segment) {
  const QString s = segment.trimmed();
  if (s.startsWith(u'[')) {
    const qsizetype close = s.indexOf(u']');
    if (close >= 2) {
      const QString host = s.mid(1, close - 1);
      if (close + 1 < s.size() && s[close + 1] == u':') return {host, s.mid(close + 2)};
      return {host, QStringLiteral("443")};
    }
  }
  const qsizetype colon = s.lastIndexOf(u':');
  if (colon <= 0) return {s, QStringLiteral("443")};
  return {s.left(colon), s.mid(colon + 1)};
}

HostPortText VlessLink::splitHostPortPlain(const QString& segment) {
  const qsizetype colon = segment.lastIndexOf(u':');
  if (colon < 0) return {segment, QStringLiteral("443")};
  return {segment.left(colon), segment.mid(colon + 1)};
}

bool VlessLink::looksLikeIpv4(const QString& text) {
  int groups = 0;
  qsizetype i = 0;
  while (true) {
    int digits = 0;
    while (i < text.size() && isAsciiDigit(text[i]) && digits < 4) {
      ++digits;
      ++i;
    }
    if (digits < 1 || digits > 3) return false;
    ++groups;
    if (groups == 4) return i == text.size();
    if (i >= text.size() || text[i] != u'.') return false;
    ++i;
  }
}

}  // namespace vesk
