#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace vesk {

// The wire and JSON forms of DNS A-record lookups that the server resolver builds and reads itself.
// Pure functions over bytes and text; nothing here touches the network.
class DnsMessage {
 public:
  // A recursive query for the A records of `name` with the given identifier. Empty (zero bytes) when a
  // label is longer than 63 bytes. Empty labels (leading, trailing or doubled dots) are left out.
  static QByteArray _buildDnsUdpQueryA(const QString& name, uint16_t id);

  // The IPv4 addresses of the A records in a UDP answer, in the order found, duplicates kept. Header
  // flags are not examined; one question is assumed.
  static QStringList _parseDnsUdpResponseA(const QByteArray& bytes);

  // The IPv4 addresses of the "Answer" entries of a DNS-over-HTTPS JSON reply, de-duplicated in order.
  // Anything but status 200 with a well-formed object gives an empty list.
  static QStringList _parseDnsJsonAnswersA(int status, const QString& body);
};

}  // namespace vesk
