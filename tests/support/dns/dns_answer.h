#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace vesk::testing {

// One resource record of a DNS answer, written independently of the product's own DNS code.
struct DnsRecord {
  uint16_t type = 1;
  QByteArray rdata;
  QByteArray name;  // wire-form name; empty: a compression pointer to the question name (0xC00C)
};

DnsRecord aRecord(const char* dottedAddress);
DnsRecord cnameRecord(const char* target);
QByteArray wireName(const char* dottedName);  // length-prefixed labels and the closing zero byte

// A response to `query`: its identifier and question echoed, then the records. `answerCount` overrides the
// header's count when set.
QByteArray dnsAnswer(const QByteArray& query, const std::vector<DnsRecord>& records, int answerCount = -1);

}  // namespace vesk::testing
