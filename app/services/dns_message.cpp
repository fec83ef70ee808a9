#include "app/services/dns_message.h"

#include <nlohmann/json.hpp>

#include "app/services/network_json.h"
#include "app/services/vless_link.h"

namespace vesk {
namespace {

constexpr int kMaxLabelBytes = 63;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr int kHeaderBytes = 12;
constexpr unsigned char kPointerMask = 0xC0;

void appendU16(QByteArray& out, uint16_t value) {
  out.append(static_cast<char>(value >> 8));
  out.append(static_cast<char>(value & 0xff));
}

unsigned byteAt(const QByteArray& bytes, qsizetype offset) { return static_cast<unsigned char>(bytes[offset]); }

unsigned u16At(const QByteArray& bytes, qsizetype offset) { return byteAt(bytes, offset) << 8 | byteAt(bytes, offset + 1); }

// Four bytes as "a.b.c.d", built in one go (this runs for every record of every answer).
QString dottedQuad(const QByteArray& bytes, qsizetype offset) {
  char text[16];
  char* out = text;
  for (int i = 0; i < 4; ++i) {
    if (i) *out++ = '.';
    const unsigned value = byteAt(bytes, offset + i);
    if (value >= 100) *out++ = char('0' + value / 100);
    if (value >= 10) *out++ = char('0' + value / 10 % 10);
    *out++ = char('0' + value % 10);
  }
  return QString::fromLatin1(text, out - text);
}

// True when the number is exactly 1, whatever its JSON number kind (1 and 1.0 alike; "1" is not a number).
bool isNumberOne(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>() == 1;
  if (value.is_number_integer()) return value.get<int64_t>() == 1;
  if (value.is_number_float()) return value.get<double>() == 1.0;
  return false;
}

}  // namespace

QByteArray DnsMessage::_buildDnsUdpQueryA(const QString& name, uint16_t id) {
  QByteArray query;
  query.reserve(kHeaderBytes + name.size() + 6);
  appendU16(query, id);
  query.append('\x01');  // recursion desired
  query.append('\x00');
  appendU16(query, 1);  // one question
  appendU16(query, 0);
  appendU16(query, 0);
  appendU16(query, 0);
  for (const QStringView label : QStringView(name).split(u'.', Qt::SkipEmptyParts)) {
    const QByteArray bytes = label.toUtf8();
    if (bytes.size() > kMaxLabelBytes) return {};
    query.append(static_cast<char>(bytes.size()));
    query.append(bytes);
  }
  query.append('\x00');
  appendU16(query, kTypeA);
  appendU16(query, kClassIn);
  return query;
}

QStringList DnsMessage::_parseDnsUdpResponseA(const QByteArray& bytes) {
  QStringList addresses;
  const qsizetype n = bytes.size();
  if (n < kHeaderBytes) return addresses;
  const unsigned answerCount = u16At(bytes, 6);

  // The question name; a compression pointer here is not supported.
  qsizetype offset = kHeaderBytes;
  while (offset < n && byteAt(bytes, offset) != 0) {
    const unsigned length = byteAt(bytes, offset);
    if (length >= kPointerMask) return addresses;
    offset += length + 1;
  }
  if (offset >= n) return addresses;
  offset += 5;  // the zero byte, type and class

  for (unsigned read = 0; read < answerCount && offset < n; ++read) {
    if ((byteAt(bytes, offset) & kPointerMask) == kPointerMask) {
      offset += 2;
    } else {
      while (offset < n && byteAt(bytes, offset) != 0) {
        const unsigned length = byteAt(bytes, offset);
        if (length >= kPointerMask) return addresses;
        offset += length + 1;
      }
      offset += 1;
    }
    if (n < offset + 10) break;
    const unsigned type = u16At(bytes, offset);
    const unsigned dataLength = u16At(bytes, offset + 8);
    if (type == kTypeA && dataLength == 4 && n >= offset + 14) {
      addresses.append(dottedQuad(bytes, offset + 10));
    }
    offset += 10 + dataLength;
  }
  return addresses;
}

QStringList DnsMessage::_parseDnsJsonAnswersA(int status, const QString& body) {
  QStringList addresses;
  if (status != 200) return addresses;
  const std::optional<nlohmann::json> parsed = parseNetworkJson(body.toStdString());
  if (!parsed || !parsed->is_object()) return addresses;
  const nlohmann::json& document = *parsed;
  const auto answer = document.find("Answer");
  if (answer == document.end() || !answer->is_array()) return addresses;
  for (const nlohmann::json& entry : *answer) {
    if (!entry.is_object()) continue;
    const auto type = entry.find("type");
    const auto data = entry.find("data");
    if (type == entry.end() || !isNumberOne(*type)) continue;
    if (data == entry.end() || !data->is_string()) continue;
    QString text = QString::fromStdString(data->get<std::string>()).trimmed();
    text.remove(u'"');
    if (VlessLink::looksLikeIpv4(text) && !addresses.contains(text)) addresses.append(text);
  }
  return addresses;
}

}  // namespace vesk
