/*
 * Checks how a Telegram link becomes the text shown for it: a handle, the word "Telegram" for an
 * invitation, or the trimmed input for anything else. The rows of one table run as separate
 * parameterised tests. A plain test then looks at the configured links.
 */
#include "app/foundation/constants.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct HandleCase {
  const char* input;
  const char* expected;
};

class DisplayHandle : public ::testing::TestWithParam<HandleCase> {};

TEST_P(DisplayHandle, Maps) {
  EXPECT_EQ(VeskVpnLinks::displayHandleForTelegramUrl(QString::fromUtf8(GetParam().input)),
            QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayHandle,
    ::testing::Values(
        // Public links on each host, any letter case of the host; trailing slash and later segments ignored.
        HandleCase{"https://t.me/veskvpn_support", "@veskvpn_support"},
        HandleCase{"https://T.ME/VeskChannel/", "@VeskChannel"}, HandleCase{"https://telegram.me/vesk/123", "@vesk"},
        HandleCase{"https://Telegram.Dog/vesk", "@vesk"}, HandleCase{"  https://t.me/vesk  ", "@vesk"},
        HandleCase{"https://t.me//vesk", "@vesk"},
        // Invitation links.
        HandleCase{"https://t.me/joinchat/AbCdEf", "Telegram"}, HandleCase{"https://t.me/+AbCdEf", "Telegram"},
        HandleCase{"https://t.me/%2BAbCdEf", "Telegram"},
        // Not a link of the messenger: the trimmed input.
        HandleCase{"https://t.me", "https://t.me"}, HandleCase{"https://t.me/", "https://t.me/"},
        HandleCase{"https://example.com/vesk", "https://example.com/vesk"},
        HandleCase{"https://www.t.me/vesk", "https://www.t.me/vesk"},
        HandleCase{"  t.me/vesk ", "t.me/vesk"}, HandleCase{"http://[::1", "http://[::1"},
        HandleCase{"", ""}));

TEST(VeskVpnLinks, ConfiguredLinksShowHandles) {
  // Any support handle passes here, while the channel's must match exactly.
  EXPECT_TRUE(VeskVpnLinks::supportTelegramSubtitle().startsWith(u'@'));
  EXPECT_EQ(VeskVpnLinks::telegramChannelSubtitle(), QStringLiteral("@veskvpn"));
  EXPECT_FALSE(VeskVpnLinks::supportTelegramUrl().isEmpty());
}

}  // namespace
}  // namespace vesk
