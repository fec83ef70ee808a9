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
  EXPECT_EQ(Utf8ToWide("\xE0\""), L"\uFFFD\"");  // what follows a cut-off lead byte is kept
}

TEST(WideTextTest, OverlongFormsNeverBecomeTheCharactersTheyEncode) {
  // A double quote and a backslash in two, three and four bytes: a check of the UTF-8 bytes misses them.
  for (const char* overlong : {"\xC0\xA2", "\xE0\x80\xA2", "\xF0\x80\x80\xA2", "\xC1\x9C", "\xE0\x81\x9C"}) {
    const std::wstring text = Utf8ToWide(std::string("a") + overlong + "b");
    EXPECT_EQ(text.find_first_of(L"\"\\"), std::wstring::npos) << WideToUtf8(text);
    EXPECT_NE(text.find(L'\uFFFD'), std::wstring::npos);
    EXPECT_EQ(text.front(), L'a');
    EXPECT_EQ(text.back(), L'b');
  }
  EXPECT_EQ(Utf8ToWide("\xC2\xA0\xE0\xA0\x80\xF0\x90\x80\x80"), L"\u00A0\u0800\U00010000");  // the shortest forms stay
}

TEST(WideTextTest, CaseInsensitiveComparisons) {
  EXPECT_TRUE(EqualsIgnoreCase(L"veskvpn", L"VeskVPN"));
  EXPECT_FALSE(EqualsIgnoreCase(L"VeskVPN2", L"VeskVPN"));
  EXPECT_TRUE(ContainsIgnoreCase(L"My WINTUN adapter", L"Wintun"));
  EXPECT_FALSE(ContainsIgnoreCase(L"Wint", L"Wintun"));
}

}  // namespace
}  // namespace vesk::controller
