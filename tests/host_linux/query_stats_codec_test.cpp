/*
 * Checks the query-stats codec against bytes built by hand. Frame and Stat assemble the gRPC frame
 * and the protobuf messages independently of the codec, so an error in it cannot cancel itself
 * out. Good frames must give the exact statistics, broken ones no value at all.
 */
#include "host/linux/query_stats_codec.h"

#include <gtest/gtest.h>

#include "tests/host_linux/qstring_printer.h"

namespace vesk::testing {
namespace {

using namespace linux_host;

// One zero byte for "not compressed", then the length as four bytes, highest first: a 12-byte
// message starts with 00 00 00 00 0c.
QByteArray Frame(const QByteArray& message) {
  QByteArray frame(1, '\0');
  const auto n = static_cast<quint32>(message.size());
  frame.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
  return frame + message;
}

// Both lengths are written as a single byte, so name and body must stay under 128 bytes. Stat("a",
// "\x01") gives 0a 05 0a 01 61 10 01.
QByteArray Stat(const QByteArray& name, QByteArray valueVarint) {
  const QByteArray body = QByteArray("\x0a") + char(name.size()) + name + "\x10" + valueVarint;
  return QByteArray("\x0a") + char(body.size()) + body;
}

TEST(QueryStatsCodecTest, TheRequestIsThePatternInAGrpcFrame) {
  EXPECT_EQ(EncodeQueryStatsRequestFrame("inbound>>>"), Frame(QByteArray("\x0a\x0ainbound>>>")));
}

TEST(QueryStatsCodecTest, TheResponseGivesEachStatistic) {
  // 300 = ac 02; 2^40 = 80 80 80 80 80 20; an unknown field 3 (varint) and field 4 (fixed32) are skipped.
  const QByteArray message = Stat("inbound>>>http-in>>>traffic>>>downlink", QByteArray("\xac\x02", 2)) +
                             QByteArray("\x18\x05\x25\x01\x02\x03\x04", 7) +
                             Stat("inbound>>>socks-in>>>traffic>>>uplink", QByteArray("\x80\x80\x80\x80\x80\x20", 6));
  const auto stats = DecodeQueryStatsResponseFrame(Frame(message));
  ASSERT_TRUE(stats.has_value());
  ASSERT_EQ(stats->size(), 2u);
  EXPECT_EQ((*stats)[0].name, "inbound>>>http-in>>>traffic>>>downlink");
  EXPECT_EQ((*stats)[0].value, 300);
  EXPECT_EQ((*stats)[1].name, "inbound>>>socks-in>>>traffic>>>uplink");
  EXPECT_EQ((*stats)[1].value, std::int64_t{1} << 40);
  // An empty message is valid: the result is an empty list, not a missing value.
  EXPECT_EQ(DecodeQueryStatsResponseFrame(Frame({}))->size(), 0u);
}

TEST(QueryStatsCodecTest, BrokenFramesAndMessagesAreRefused) {
  const QByteArray good = Stat("a", "\x01");
  // The stat that is too long announces 16 bytes and has 3. Its "abc" is a separate literal
  // because those letters would otherwise extend the hex escape. The eleven-byte varint is
  // complete within its stat of 12 bytes, so it must be refused for its length: a 64-bit varint
  // has at most ten.
  const std::pair<const char*, QByteArray> cases[] = {
      {"no frame header", QByteArray("\0\0\0", 3)},
      {"compressed", QByteArray(1, '\x01') + Frame(good).mid(1)},
      {"length longer than the bytes", Frame(good).chopped(1)},
      {"bytes after the frame", Frame(good) + "x"},
      {"a stat longer than the message", Frame(QByteArray("\x0a\x10", 2) + "abc")},
      {"varint never ends", Frame(QByteArray("\x0a\x03\x10\xff\xff", 5))},
      {"varint of eleven bytes", Frame(QByteArray("\x0a\x0c\x10") + QByteArray(10, '\xff') + QByteArray(1, '\x01'))},
      {"name length beyond the stat", Frame(QByteArray("\x0a\x02\x0a\x05", 4))},
      {"a group (wire type 3)", Frame(QByteArray("\x0b", 1))},
      {"cut fixed64", Frame(QByteArray("\x09\x01\x02", 3))},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DecodeQueryStatsResponseFrame(bytes).has_value());
  }
}

}  // namespace
}  // namespace vesk::testing
