// The pages that tell a request carried by the development VLESS server (it leaves from 127.0.0.2) from a
// direct one. The server runs in this process; requests leave from chosen loopback addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/dev_backend_in_process.h"
#include "tests/tools/raw_http_exchange.h"

namespace vesk {
namespace {

using ::testing::HasSubstr;
using testing::InProcessDevBackend;
using ::testing::Not;
using testing::RawAnswer;
using testing::rawExchange;

constexpr char kServerSide[] = "127.0.0.2";
constexpr size_t kMaxBytes = 64u * 1024 * 1024;

std::string get(int port, const std::string& target, const std::string& host = {}) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\n\r\n";
}

// Where the pattern is broken in `bytes` (byte i is i mod 251), or npos.
size_t patternBreak(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != i % 251) return i;
  }
  return std::string::npos;
}

class VpnPages : public ::testing::Test {
 protected:
  RawAnswer from(const char* source, const std::string& target) {
    return rawExchange(backend_.port(), get(backend_.port(), target), source);
  }

  InProcessDevBackend backend_;
};

TEST_F(VpnPages, CheckPageNamesThePathTheRequestTook) {
  const struct {
    const char* source;
    const char* body;
  } cases[] = {
      {"127.0.0.2", "VeskVPN: через VPN-сервер (127.0.0.2)\n"},
      {"127.0.0.1", "VeskVPN: напрямую, не через VPN (127.0.0.1)\n"},
      {"127.0.0.3", "VeskVPN: напрямую, не через VPN (127.0.0.3)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const RawAnswer answer = from(c.source, "/vpn-check");
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.head(), HasSubstr("Content-Type: text/plain"));
    EXPECT_EQ(answer.body(), c.body);
  }
}

TEST_F(VpnPages, VpnOnlyPagesAnswerOnlyTheServerSide) {
  for (const char* target : {"/vpn-only", "/vpn-only/bytes?n=10"}) {
    SCOPED_TRACE(target);
    const RawAnswer seen = from(kServerSide, target);
    EXPECT_EQ(seen.status, 200);
    EXPECT_THAT(seen.head(), HasSubstr("\r\nX-Vesk-Seen-From: 127.0.0.2"));
    for (const char* source : {"127.0.0.1", "127.0.0.3"}) {
      const RawAnswer refused = from(source, target);
      EXPECT_EQ(refused.status, 403) << source;
      EXPECT_THAT(refused.head(), Not(HasSubstr("X-Vesk-Seen-From")));
    }
  }
  EXPECT_EQ(from(kServerSide, "/vpn-only").body(), "VeskVPN: эта страница открыта через VPN-сервер\n");
}

TEST_F(VpnPages, BytesPageStreamsThePatternAtEveryAllowedSize) {
  // One byte, a chunk and a bit (the pattern continues across the seam), and the largest answer.
  for (const size_t n : {size_t{0}, size_t{1}, size_t{65536 + 300}, kMaxBytes}) {
    SCOPED_TRACE(n);
    const RawAnswer answer = from(kServerSide, "/vpn-only/bytes?n=" + std::to_string(n));
    ASSERT_EQ(answer.status, 200);
    EXPECT_THAT(answer.head(), HasSubstr("\r\nContent-Length: " + std::to_string(n) + "\r\n"));
    const std::string body = answer.body();
    ASSERT_EQ(body.size(), n);
    EXPECT_EQ(patternBreak(body), std::string::npos);
  }
}

TEST_F(VpnPages, BytesPageRefusesABadCount) {
  for (const char* query :
       {"", "?n=", "?n=67108865", "?n=-1", "?n=12abc", "?n=0x10", "?n=1&n=2", "?n=18446744073709551617"}) {
    SCOPED_TRACE(query);
    const RawAnswer answer = from(kServerSide, std::string("/vpn-only/bytes") + query);
    EXPECT_EQ(answer.status, 400);
    EXPECT_THAT(answer.body(), HasSubstr("67108864"));
  }
}

TEST_F(VpnPages, PagesKeepTheHostCheck) {
  for (const char* target : {"/vpn-check", "/vpn-only", "/vpn-only/bytes?n=5"}) {
    SCOPED_TRACE(target);
    const RawAnswer answer =
        rawExchange(backend_.port(), get(backend_.port(), target, "vpn.vesk.test"), kServerSide);
    EXPECT_EQ(answer.status, 421);
  }
}

}  // namespace
}  // namespace vesk
