#include "host/controller/wide_text.h"

#include <gtest/gtest.h>

namespace vesk::controller {
namespace {

struct Ipv4Case {
  const wchar_t* text;
  bool valid;
};

class ParseIpv4Test : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(ParseIpv4Test, AcceptsOnlyDottedDecimal) {
  const auto parsed = ParseIpv4(GetParam().text);
  EXPECT_EQ(parsed.has_value(), GetParam().valid) << WideToUtf8(GetParam().text);
  if (parsed) {
    EXPECT_EQ(FormatIpv4(*parsed), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIpv4Test,
                         ::testing::Values(Ipv4Case{L"203.0.113.7", true}, Ipv4Case{L"0.0.0.0", true},
                                           Ipv4Case{L"255.255.255.255", true}, Ipv4Case{L"", false},
                                           Ipv4Case{L"256.1.1.1", false}, Ipv4Case{L"1.2.3", false},
                                           Ipv4Case{L"1.2.3.4.5", false}, Ipv4Case{L"01.2.3.4", false},
                                           Ipv4Case{L"1.2.3.4 ", false}, Ipv4Case{L"1..3.4", false},
                                           Ipv4Case{L"1.2.3.4&calc", false}, Ipv4Case{L"1.2.3.", false},
                                           Ipv4Case{L"1234.1.1.1", false}, Ipv4Case{L"a.b.c.d", false}));

TEST(WideTextTest, Utf8RoundTripKeepsCyrillicAndAstralCharacters) {
  const std::string text = "C:\\Users\\Пользователь\\\xF0\x9F\x98\x80.json";
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  EXPECT_EQ(Utf8ToWide("ab\xC3"), L"ab\uFFFD");  // truncated sequence
}

TEST(WideTextTest, CaseInsensitiveComparisons) {
  EXPECT_TRUE(EqualsIgnoreCase(L"veskvpn", L"VeskVPN"));
  EXPECT_FALSE(EqualsIgnoreCase(L"VeskVPN2", L"VeskVPN"));
  EXPECT_TRUE(ContainsIgnoreCase(L"My WINTUN adapter", L"Wintun"));
  EXPECT_FALSE(ContainsIgnoreCase(L"Wint", L"Wintun"));
}

}  // namespace
}  // namespace vesk::controller
