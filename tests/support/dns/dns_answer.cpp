/*
 * Builds DNS wire-format bytes for tests. The record helpers supply a type and its data, and
 * dnsAnswer places them after a 12-byte header and the echoed question, with put16 writing numbers
 * high byte first.
 */
#include "tests/support/dns/dns_answer.h"

#include <QHostAddress>
#include <QList>

namespace vesk::testing {
namespace {

void put16(QByteArray& out, unsigned value) {
  out.append(char((value >> 8) & 0xff));
  out.append(char(value & 0xff));
}

}  // namespace

QByteArray wireName(const char* dottedName) {
  QByteArray out;
  for (const QByteArray& label : QByteArray(dottedName).split('.')) {
    // A trailing dot yields an empty label, whose zero length byte would end the name early;
    // "a.b." becomes 1 'a' 1 'b' 0.
    if (label.isEmpty()) continue;
    out.append(char(label.size()));
    out.append(label);
  }
  out.append('\0');
  return out;
}

DnsRecord aRecord(const char* dottedAddress) {
  const quint32 ip = QHostAddress(QString::fromLatin1(dottedAddress)).toIPv4Address();
  QByteArray rdata;
  put16(rdata, ip >> 16);
  put16(rdata, ip & 0xffff);
  return {1, rdata, {}};
}

DnsRecord cnameRecord(const char* target) { return {5, wireName(target), {}}; }

QByteArray dnsAnswer(const QByteArray& query, const std::vector<DnsRecord>& records, int answerCount) {
  QByteArray out = query.left(2);
  put16(out, 0x8180);  // response, recursion desired and available
  put16(out, 1);
  put16(out, answerCount >= 0 ? unsigned(answerCount) : unsigned(records.size()));
  put16(out, 0);
  put16(out, 0);
  out.append(query.mid(12));  // the question as asked
  for (const DnsRecord& record : records) {
    if (record.name.isEmpty()) {
      // Offset 12 is the first byte after the fixed header, where the question name begins.
      put16(out, 0xC00C);
    } else {
      out.append(record.name);
    }
    put16(out, record.type);
    put16(out, 1);       // class IN
    // TTL is 32 bits, sent as two halves: 0 then 300 makes 300 seconds.
    put16(out, 0);       // TTL
    put16(out, 300);
    put16(out, unsigned(record.rdata.size()));
    out.append(record.rdata);
  }
  return out;
}

}  // namespace vesk::testing
