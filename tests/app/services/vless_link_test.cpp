/*
 * Pins down how a vless link is taken apart into user, host, port and query, and how the remaining
 * fields are derived from these. Most tests are tables of link text and expected result. The same
 * link can be read in two ways, kXray and kSingbox, which differ in how brackets around an IPv6
 * host are treated and in whether the public key is trimmed. The lower steps that parse builds on,
 * such as percent decoding, integers and query splitting, are also tested directly, including the
 * exact error messages.
 */
#include "app/services/vless_link.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "app/foundation/app_error.h"

namespace vesk {
namespace {

QString q(const char* text) {
  return QString::fromUtf8(text);
}

// The xray split knows brackets and strips them; the sing-box split cuts at the last colon and
// keeps them. For "[2001:db8::1]" without a port, the latter leaves "[2001:db8:" as host and "1]"
// as port text, which does not parse and gives 443. With ":8443" behind the bracket both find the
// port. Port text may also be hexadecimal, 0x1F90 being 8080, and a negative number such as -1 is
// passed on unchanged.
TEST(VlessLink, PortAndHostFromBothSplits) {
  struct Case {
    const char* link;
    const char* xrayHost;
    qint64 xrayPort;
    const char* singboxHost;
    qint64 singboxPort;
  };
  const Case cases[] = {
      {"vless://u@h:8443?type=ws#x", "h", 8443, "h", 8443},
      {"vless://id@host", "host", 443, "host", 443},
      {"vless://id@host:abc", "host", 443, "host", 443},
      {"vless://id@host:443/?type=ws", "host", 443, "host", 443},  // port text "443/" does not parse
      {"vless://id@[2001:db8::1]:8443?a=1", "2001:db8::1", 8443, "[2001:db8::1]", 8443},
      {"vless://id@[2001:db8::1]", "2001:db8::1", 443, "[2001:db8:", 443},
      {"vless://id@[2001:db8::1]/x", "2001:db8::1", 443, "[2001:db8:", 443},
      {"vless://id@[]:80", "[]", 80, "[]", 80},
      {"vless://id@:80", ":80", 443, "",
       80},  // a leading colon is no port separator in the bracket-aware split
      {"vless://id@ h.example:0x1F90 ", "h.example", 8080, " h.example", 8080},
      {"vless://id@h:+8080", "h", 8080, "h", 8080},
      {"vless://id@h:-1", "h", -1, "h", -1},
      {"vless://id@h:99999999999999999999", "h", 443, "h", 443},  // too large to parse
      {"vless://id@h:443\r", "h", 443, "h", 443},                 // a carriage return ends the port text
      {"vless://id@h#frag:1?x", "h", 443, "h", 443},  // the fragment goes before the query is looked for
      {"vless://a@b@h:1", "b@h", 1, "b@h", 1},        // the first "@" ends the user
  };
  for (const Case& c : cases) {
    const VlessLink xray = VlessLink::parse(q(c.link), VlessReading::kXray);
    EXPECT_EQ(xray.host, q(c.xrayHost)) << c.link;
    EXPECT_EQ(xray.port, c.xrayPort) << c.link;
    const VlessLink singbox = VlessLink::parse(q(c.link), VlessReading::kSingbox);
    EXPECT_EQ(singbox.host, q(c.singboxHost)) << c.link;
    EXPECT_EQ(singbox.port, c.singboxPort) << c.link;
  }
}

TEST(VlessLink, UserAndSegment) {
  // The user is trimmed, while the segment keeps its path and loses only query and fragment.
  const VlessLink link = VlessLink::parse(q("vless:// user-1 @host:1/p?x=1#name"), VlessReading::kXray);
  EXPECT_EQ(link.userId, "user-1");
  EXPECT_EQ(link.hostPortSegment, "host:1/p");
  EXPECT_EQ(link.query.value("x"), std::optional<QString>("1"));
}

TEST(VlessLink, WithoutAtIsBadFormat) {
  // The second and third inputs have nothing after the scheme or no scheme at all; they end in the
  // same message as a link that merely lacks the "@".
  for (const char* link : {"vless://host:443?type=ws", "", "vless://", "vless://h#x"}) {
    try {
      VlessLink::parse(q(link), VlessReading::kXray);
      // Reached only if parse returned without throwing.
      ADD_FAILURE() << link;
    } catch (const AppError& error) {
      EXPECT_EQ(error.message(), q("Неверный формат vless")) << link;
    }
  }
}

// These defaults apply when a parameter is absent. One that is present but empty stays empty, as
// the "fp=" and "sni=" rows of the next table show.
TEST(VlessLink, DefaultsWithoutQuery) {
  const VlessLink link = VlessLink::parse(q("vless://id@example.com:443"), VlessReading::kXray);
  EXPECT_EQ(link.fingerprint, "chrome");
  EXPECT_EQ(link.publicKey, "");
  EXPECT_EQ(link.shortId, "");
  EXPECT_EQ(link.security, "reality");
  EXPECT_EQ(link.serverName, "example.com");
  EXPECT_EQ(link.network, "tcp");
  EXPECT_EQ(link.flow, "");
  EXPECT_EQ(link.encryption, "none");
  EXPECT_EQ(link.spiderX, "");
  EXPECT_TRUE(link.query.isEmpty());
}

TEST(VlessLink, DerivedValuesAliasesAndRules) {
  struct Case {
    const char* query;
    VlessReading reading;
    // A pointer to member lets one table check different fields; nullptr selects the "path" value
    // of the query instead.
    QString VlessLink::*field;
    const char* expected;
  };
  using R = VlessReading;
  // The short name wins over the long one whenever it is present, even if empty:
  // "pbk=&publicKey=x" gives "". A short id is cut at the comma and trimmed, and 18 hexadecimal
  // digits are shortened to 16, while text with other characters stays whole. Security "tls"
  // becomes "reality" once both a key and a short id are given; the comparison is exact, so "TLS"
  // is left as it stands.
  const Case cases[] = {
      {"fp=", R::kXray, &VlessLink::fingerprint, ""},
      {"fingerprint=ios", R::kXray, &VlessLink::fingerprint, "ios"},
      {"fp=safari&fingerprint=ios", R::kXray, &VlessLink::fingerprint, "safari"},
      {"publicKey=%20k%20", R::kXray, &VlessLink::publicKey, " k "},
      {"publicKey=%20k%20", R::kSingbox, &VlessLink::publicKey, "k"},
      {"pbk=&publicKey=x", R::kXray, &VlessLink::publicKey, ""},
      {"sid=0123456789abcdef01,aa", R::kXray, &VlessLink::shortId, "0123456789abcdef"},
      {"sid=0123456789abcdefXYZ", R::kXray, &VlessLink::shortId, "0123456789abcdefXYZ"},
      {"shortId=%20ab%20,cd", R::kXray, &VlessLink::shortId, "ab"},
      {"sid=0123456789ABCDEF", R::kXray, &VlessLink::shortId, "0123456789ABCDEF"},
      {"security=tls&pbk=k&sid=ab", R::kXray, &VlessLink::security, "reality"},
      {"security=TLS&pbk=k&sid=ab", R::kXray, &VlessLink::security, "TLS"},
      {"security=tls&pbk=k", R::kXray, &VlessLink::security, "tls"},
      {"security=tls&pbk=%20&sid=ab", R::kXray, &VlessLink::security, "reality"},  // key as written
      {"security=tls&pbk=%20&sid=ab", R::kSingbox, &VlessLink::security, "tls"},   // key trimmed
      {"security=none", R::kXray, &VlessLink::security, "none"},
      {"sni=s.example", R::kXray, &VlessLink::serverName, "s.example"},
      {"serverName=a&sni=b", R::kXray, &VlessLink::serverName, "b"},
      {"sni=", R::kXray, &VlessLink::serverName, ""},
      {"type=WS", R::kXray, &VlessLink::network, "WS"},
      {"flow=xtls-rprx-vision", R::kXray, &VlessLink::flow, "xtls-rprx-vision"},
      {"encryption=aes", R::kXray, &VlessLink::encryption, "aes"},
      {"spx=a+b", R::kXray, &VlessLink::spiderX, "a+b"},
      {"spiderX=%20%2Fp%20", R::kXray, &VlessLink::spiderX, "/p"},
      {"path=%2Fws%3Fed%3D2048", R::kXray, nullptr, "/ws?ed=2048"},
  };
  for (const Case& c : cases) {
    const VlessLink link = VlessLink::parse(q("vless://id@host.example:443?") + q(c.query), c.reading);
    // The path check relies on percent decoding: %3F and %3D turn into "?" and "=" only after the
    // query has been split, so they do not act as separators.
    const QString actual = c.field ? link.*(c.field) : link.query.value("path", "");
    EXPECT_EQ(actual, q(c.expected)) << c.query;
  }
}

// The default is the host as the chosen reading produced it, so the brackets stay under kSingbox.
TEST(VlessLink, ServerNameDefaultsToLinkHost) {
  EXPECT_EQ(VlessLink::parse(q("vless://id@[2001:db8::1]:443"), VlessReading::kXray).serverName,
            "2001:db8::1");
  EXPECT_EQ(VlessLink::parse(q("vless://id@[2001:db8::1]:443"), VlessReading::kSingbox).serverName,
            "[2001:db8::1]");
}

TEST(VlessLink, QueryParsing) {
  // Four keys remain: a, b, c and D. Parts with an empty name or without "=" are dropped, a later
  // "a" replaces the value of the first, and "b=x=y" is split at its first "=".
  const VlessQuery query = VlessLink::parseQuery(q("a=1&=v&flag&a=2&b=x=y&&c=&D=%D0%B2"));
  ASSERT_EQ(query.size(), 4);
  EXPECT_EQ(query.value("a"), std::optional<QString>("2"));
  EXPECT_EQ(query.value("b"), std::optional<QString>("x=y"));
  EXPECT_EQ(query.value("c"), std::optional<QString>(""));
  EXPECT_EQ(query.value("D"), std::optional<QString>(q("в")));
  EXPECT_FALSE(query.contains("d"));
  EXPECT_FALSE(query.contains("flag"));
  EXPECT_FALSE(query.contains(""));
  EXPECT_EQ(query.entries().front().first, "a");  // a repeated key keeps its first place
  EXPECT_TRUE(VlessLink::parseQuery("").isEmpty());
}

TEST(VlessLink, PercentDecodeFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The failures are told apart in stages: fewer than two characters after "%" is truncated, two
  // that are not hexadecimal are invalid, and a raw non-ASCII character is illegal. Bytes that
  // decode well are then still checked as UTF-8.
  const Case cases[] = {
      {"%zz", "Invalid URL encoding"},
      {"a%4", "Truncated URI"},
      {"%", "Truncated URI"},
      {"%g1", "Invalid URL encoding"},
      {"в", "Illegal percent encoding in URI"},
      {"%FF", "Invalid UTF-8 data"},
      {"%C0%80", "Invalid UTF-8 data"},     // overlong
      {"%ED%A0%80", "Invalid UTF-8 data"},  // encoded surrogate
      {"%D0", "Invalid UTF-8 data"},        // cut sequence
  };
  for (const Case& c : cases) {
    try {
      VlessLink::percentDecode(q(c.text));
      ADD_FAILURE() << c.text;
    } catch (const AppError& error) {
      EXPECT_EQ(error.message(), q(c.message)) << c.text;
    }
  }
  // Hexadecimal digits may be in either case, and "+" is not turned into a space.
  EXPECT_EQ(VlessLink::percentDecode("%2f%2F+%20"), "//+ ");
}

// One bad escape fails the whole strict query. The tolerant form gives back an empty one, dropping
// even the valid "type=ws", and does not throw. Parsing a link uses the strict form.
TEST(VlessLink, StrictAndTolerantQueryOnBadEscape) {
  EXPECT_THROW(VlessLink::parseQuery("type=ws&x=%zz"), AppError);
  EXPECT_TRUE(VlessLink::parseQueryTolerant("type=ws&x=%zz").isEmpty());
  EXPECT_EQ(VlessLink::parseQueryTolerant("type=ws").value("type"), std::optional<QString>("ws"));
  try {
    VlessLink::parse("vless://id@h?x=%zz", VlessReading::kSingbox);
    ADD_FAILURE();
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "Invalid URL encoding");
  }
}

TEST(VlessLink, IntegerParsing) {
  struct Case {
    const char* text;
    std::optional<qint64> expected;
  };
  // Spaces around the number, a sign and a 0x prefix are accepted; 0x1BB is 256 + 11 * 16 + 11 =
  // 443. The full 64-bit range must work, including INT64_MIN, whose magnitude does not fit a
  // positive qint64, so negating a parsed qint64 would lose it.
  const Case cases[] = {
      {"443", 443},
      {" 443 ", 443},
      {"+1", 1},
      {"-7", -7},
      {"0x1BB", 443},
      {"0X1bb", 443},
      {"-0x10", -16},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"443/", std::nullopt},
      {"4 43", std::nullopt},
      {"1e3", std::nullopt},
      {"+", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"\xd9\xa1", std::nullopt},  // Arabic-Indic digit one
  };
  for (const Case& c : cases) EXPECT_EQ(VlessLink::parseInteger(q(c.text)), c.expected) << c.text;
}

TEST(VlessLink, LooksLikeIpv4) {
  for (const char* yes : {"1.2.3.4", "203.0.113.7", "999.999.999.999", "000.0.0.0"}) {
    EXPECT_TRUE(VlessLink::looksLikeIpv4(q(yes))) << yes;
  }
  for (const char* no : {"", "1.2.3", "1.2.3.4.5", "1.2.3.4 ", " 1.2.3.4", "1234.1.1.1", "1..2.3", "a.b.c.d",
                         "1.2.3.4\n", "\xd9\xa1.1.1.1"}) {
    EXPECT_FALSE(VlessLink::looksLikeIpv4(q(no))) << no;
  }
}

TEST(VlessLink, RestNoHash) {
  // Everything up to the "@" goes, or just the scheme when there is none; the query stays and the
  // fragment is cut.
  EXPECT_EQ(VlessLink::restNoHash("vless://u@h:1?a=b#n"), "h:1?a=b");
  EXPECT_EQ(VlessLink::restNoHash("vless://h:1?a=b#n"), "h:1?a=b");
  // The scheme text is removed even when it does not stand at the start.
  EXPECT_EQ(VlessLink::withoutScheme("xvless://u@h"), "xu@h");
}

}  // namespace
}  // namespace vesk
