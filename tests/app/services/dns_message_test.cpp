#include "app/services/dns_message.h"

#include <gtest/gtest.h>

#include "tests/support/dns/dns_answer.h"

namespace vesk {
namespace {

using testing::aRecord;
using testing::cnameRecord;
using testing::dnsAnswer;
using testing::DnsRecord;
using testing::wireName;

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(char(v));
  return out;
}

TEST(DnsMessageTest, QueryLayoutSkipsEmptyLabels) {
  const QByteArray query = DnsMessage::_buildDnsUdpQueryA(QStringLiteral(".a..b."), 0xABCD);
  EXPECT_EQ(query, bytes({0xAB, 0xCD, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 1, 'b', 0, 0, 1, 0, 1}));
}

TEST(DnsMessageTest, LabelLimitCountsUtf8Bytes) {
  EXPECT_EQ(DnsMessage::_buildDnsUdpQueryA(QString(63, u'x') + ".example", 1).size(), 12 + 1 + 63 + 8 + 1 + 4);
  EXPECT_TRUE(DnsMessage::_buildDnsUdpQueryA(QString(64, u'x') + ".example", 1).isEmpty());
  // 32 Cyrillic letters are 64 bytes in UTF-8.
  EXPECT_TRUE(DnsMessage::_buildDnsUdpQueryA(QString(32, QChar(0x0434)), 1).isEmpty());
  const QByteArray cyrillic = DnsMessage::_buildDnsUdpQueryA(QString::fromUtf8("пример.рф"), 7);
  EXPECT_EQ(cyrillic.mid(12, 13), QByteArray("\x0c") + QString::fromUtf8("пример").toUtf8());
}

struct UdpCase {
  const char* name;
  QByteArray response;
  QStringList expected;
};
void PrintTo(const UdpCase& c, std::ostream* os) { *os << c.name; }


class DnsUdpResponseTest : public ::testing::TestWithParam<UdpCase> {};

TEST_P(DnsUdpResponseTest, Parses) { EXPECT_EQ(DnsMessage::_parseDnsUdpResponseA(GetParam().response), GetParam().expected); }

QByteArray query() { return DnsMessage::_buildDnsUdpQueryA(QStringLiteral("vpn.example"), 0x1234); }

QByteArray compressedQuestion() {
  QByteArray q = query().left(12);
  q.append(bytes({0xC0, 0x0C, 0, 1, 0, 1}));
  return q;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DnsUdpResponseTest,
    ::testing::Values(
        UdpCase{"ShorterThanHeader", QByteArray(11, '\0'), {}},
        UdpCase{"HeaderOnly", dnsAnswer(query().left(12), {}), {}},
        UdpCase{"OneA", dnsAnswer(query(), {aRecord("192.0.2.1")}), {"192.0.2.1"}},
        UdpCase{"CnameThenA", dnsAnswer(query(), {cnameRecord("edge.example"), aRecord("198.51.100.9")}),
                {"198.51.100.9"}},
        UdpCase{"DuplicatesKeptInOrder",
                dnsAnswer(query(), {aRecord("10.0.0.2"), aRecord("10.0.0.1"), aRecord("10.0.0.2")}),
                {"10.0.0.2", "10.0.0.1", "10.0.0.2"}},
        UdpCase{"DataLengthSixteenSkippedNextRead",
                dnsAnswer(query(), {DnsRecord{1, QByteArray(16, '\x01'), {}}, aRecord("192.0.2.7")}), {"192.0.2.7"}},
        UdpCase{"CompressedQuestionName", dnsAnswer(compressedQuestion(), {aRecord("192.0.2.1")}), {}},
        UdpCase{"UncompressedAnswerName", dnsAnswer(query(), {DnsRecord{1, aRecord("192.0.2.3").rdata, wireName("vpn.example")}}),
                {"192.0.2.3"}},
        UdpCase{"LabelsEndingInPointerStopParse",
                dnsAnswer(query(), {aRecord("192.0.2.1"),
                                    DnsRecord{1, aRecord("192.0.2.2").rdata, bytes({3, 'w', 'w', 'w', 0xC0, 0x0C})}}),
                {"192.0.2.1"}},
        UdpCase{"AnswerCountLimitsRecords", dnsAnswer(query(), {aRecord("192.0.2.1"), aRecord("192.0.2.2")}, 1),
                {"192.0.2.1"}},
        UdpCase{"AnswerCountBeyondData", dnsAnswer(query(), {aRecord("192.0.2.1")}, 9), {"192.0.2.1"}},
        UdpCase{"TruncatedInsideAddress", dnsAnswer(query(), {aRecord("192.0.2.1")}).chopped(2), {}},
        UdpCase{"TruncatedInsideRecordHeader", dnsAnswer(query(), {aRecord("192.0.2.1")}).chopped(8), {}},
        UdpCase{"TruncatedInsideQuestion", query().left(15), {}},
        UdpCase{"QuestionRunsToTheEnd", query().left(24), {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct JsonCase {
  const char* name;
  int status;
  const char* body;
  QStringList expected;
};
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }


class DnsJsonAnswersTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(DnsJsonAnswersTest, Parses) {
  EXPECT_EQ(DnsMessage::_parseDnsJsonAnswersA(GetParam().status, QString::fromUtf8(GetParam().body)),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DnsJsonAnswersTest,
    ::testing::Values(
        JsonCase{"Plain", 200, R"({"Status":0,"Answer":[{"name":"a.","type":1,"TTL":5,"data":"192.0.2.1"}]})",
                 {"192.0.2.1"}},
        JsonCase{"QuotedDataWithSpace", 200, R"({"Answer":[{"type":1,"data":"\"192.0.2.1\" "}]})", {"192.0.2.1"}},
        JsonCase{"TypeAsString", 200, R"({"Answer":[{"type":"1","data":"192.0.2.1"}]})", {}},
        JsonCase{"TypeAsFloatOne", 200, R"({"Answer":[{"type":1.0,"data":"192.0.2.1"}]})", {"192.0.2.1"}},
        JsonCase{"Status503", 503, R"({"Answer":[{"type":1,"data":"192.0.2.1"}]})", {}},
        JsonCase{"NotJson", 200, "<html>busy</html>", {}},
        JsonCase{"TopLevelArray", 200, R"([{"type":1,"data":"192.0.2.1"}])", {}},
        JsonCase{"AnswerNotArray", 200, R"({"Answer":{"type":1,"data":"192.0.2.1"}})", {}},
        JsonCase{"NoAnswer", 200, R"({"Status":3})", {}},
        JsonCase{"MixedEntries", 200,
                 R"({"Answer":[{"type":5,"data":"edge.example."},7,{"type":1,"data":42},{"type":1},
                    {"type":1,"data":"10.0.0.2"},{"type":1,"data":"example.com"},{"type":1,"data":" 10.0.0.1 "},
                    {"type":1,"data":"10.0.0.2"},{"type":1,"data":"999.1.1.1"}]})",
                 {"10.0.0.2", "10.0.0.1", "999.1.1.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DnsJsonAnswers, NestingDeeperThan64IsNoAnswer) {
  const auto withMember = [](int depth) {
    return QString::fromStdString(R"({"Answer":[{"type":1,"data":"192.0.2.1"}],"x":)" + std::string(depth, '[') +
                                  std::string(depth, ']') + "}");
  };
  EXPECT_EQ(DnsMessage::_parseDnsJsonAnswersA(200, withMember(63)), QStringList{"192.0.2.1"});
  EXPECT_EQ(DnsMessage::_parseDnsJsonAnswersA(200, withMember(64)), QStringList{});
  EXPECT_EQ(DnsMessage::_parseDnsJsonAnswersA(200, withMember(10000)), QStringList{});
}

}  // namespace
}  // namespace vesk
