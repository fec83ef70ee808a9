// Feeds arbitrary bytes to the DNS answer readers: as a UDP response, as a DNS-over-HTTPS JSON body, and
// as a name for the query builder. Every address that comes out must be dotted-decimal text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/services/dns_message.h"
#include "app/services/vless_link.h"

using vesk::DnsMessage;
using vesk::VlessLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  for (const QString& address : DnsMessage::_parseDnsUdpResponseA(bytes)) {
    if (!VlessLink::looksLikeIpv4(address)) std::abort();
  }

  const QStringList json = DnsMessage::_parseDnsJsonAnswersA(200, QString::fromUtf8(bytes));
  for (const QString& address : json) {
    if (!VlessLink::looksLikeIpv4(address) || json.count(address) != 1) std::abort();
  }

  const QByteArray query = DnsMessage::_buildDnsUdpQueryA(QString::fromUtf8(bytes), 0x4242);
  if (!query.isEmpty() && (query.size() < 17 || query[0] != 0x42 || !query.endsWith(QByteArray("\0\0\1\0\1", 5)))) {
    std::abort();
  }
  return 0;
}
