#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/screens/crypto_payment_view.h"
#include "app/screens/home_dashboard_tab.h"
#include "app/screens/register_screen.h"
#include "app/screens/settings_tile.h"
#include "app/screens/subscription_screen.h"
#include "app/screens/support_screen.h"
#include "app/screens/support_side_panel.h"
#include "app/services/api_service.h"
#include "app/services/secret_store_file.h"
#include "app/services/storage_service.h"
#include "app/widgets/vesk_tokens.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

using nlohmann::json;

enum class Colour { secondaryText, secondary };

struct Case {
  const char* where;
  const char* label;  // object name of the label inside the built view
  Colour colour;
  std::function<QWidget*()> build;
};

QWidget* subscriptionPage(bool withHistory) {
  SubscriptionScreen::State state;
  state.loading = false;
  state.plans = {json{{"id", "p30"}, {"name", "30 дней"}, {"priceRub", 499}, {"priceUsdt", 5}}};
  state.selectedPlan = QStringLiteral("p30");
  state.current = json{{"isActive", true}, {"plan", "30d"}, {"expiresAt", "2099-03-05T00:00:00Z"}};
  if (withHistory) {
    state.history = {json{{"plan", "30d"},
                          {"method", "yookassa"},
                          {"currency", "RUB"},
                          {"amount", 499},
                          {"completedAt", "2025-03-05T10:00:00Z"}}};
  }
  auto* page = new SubscriptionScreen(nullptr, {});
  page->_applyState(std::move(state));
  return page;
}

QWidget* dashboard(bool withConfig) {
  HomeDashboardTab::Inputs in;
  if (withConfig) in.config = QStringLiteral("vless://u@127.0.0.1:443");
  return new HomeDashboardTab(std::move(in));
}

QWidget* supportAt(int width) {
  auto* screen = new SupportScreen;
  screen->resize(width, 700);
  return screen;
}

class SecondaryTextColoursTest : public testing::ThemedWidgetTest {
 protected:
  QWidget* registration() {
    auto storage = std::make_shared<StorageService>(
        dir_.filePath(QStringLiteral("settings.ini")),
        std::make_shared<SecretStoreFile>(dir_.filePath(QStringLiteral("s"))));
    return new RegisterScreen({}, std::make_shared<ApiService>(QStringLiteral("http://127.0.0.1:9")),
                              storage);
  }

  QTemporaryDir dir_;
};

// "Secondary text colour" is muted on-surface-variant text and "secondary colour" the scheme's secondary
// role, wherever a screen uses either, in both themes.
TEST_F(SecondaryTextColoursTest, EachScreenUsesTheRoleItNames) {
  const std::vector<Case> cases{
      {"registration intro", "registerIntro", Colour::secondaryText, [this] { return registration(); }},
      {"subscription line", "subscriptionCurrentLine", Colour::secondaryText,
       [] { return subscriptionPage(true); }},
      {"TRC20 warning", "cryptoWarning", Colour::secondaryText,
       [] {
         return new CryptoPaymentView(json{{"currency", "USDT"}, {"amount", 5}, {"wallet", "T1"}}, false, {});
       }},
      {"copy-row label", "copyRowLabel", Colour::secondaryText,
       [] {
         return new CryptoPaymentView(json{{"currency", "TON"}, {"amount", 5}, {"wallet", "U1"}}, false, {});
       }},
      {"settings subtitle", "settingsTileSubtitle", Colour::secondaryText,
       [] { return new SettingsTile(0xe0e6, QStringLiteral("Email"), QStringLiteral("a@b.c")); }},
      {"support footer", "supportFooter", Colour::secondaryText, [] { return supportAt(600); }},
      {"support panel line", "supportPanelLine", Colour::secondaryText, [] { return new SupportSidePanel; }},
      {"dashboard hint", "dashboardHint", Colour::secondaryText, [] { return dashboard(true); }},
      {"dashboard without subscription", "dashboardNoSubscriptionText", Colour::secondaryText,
       [] { return dashboard(false); }},
      {"price line", "planPrice", Colour::secondary, [] { return subscriptionPage(true); }},
      {"USDT note", "subscriptionUsdtNote", Colour::secondary, [] { return subscriptionPage(true); }},
      {"payment date", "paymentDate", Colour::secondary, [] { return subscriptionPage(true); }},
      {"empty history", "subscriptionHistoryEmpty", Colour::secondary,
       [] { return subscriptionPage(false); }},
  };
  for (const bool dark : {false, true}) {
    if (dark) useDark();
    const VeskTheme& t = currentTheme();
    const QColor muted = withOpacity(t.colors.onSurfaceVariant, 0.7);
    ASSERT_EQ(VeskTokens::secondaryText(t), muted);
    ASSERT_EQ(VeskTokens::secondary(t), t.colors.secondary);
    ASSERT_NE(muted, t.colors.secondary);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.where) + (dark ? " (dark)" : " (light)"));
      const std::unique_ptr<QWidget> view(c.build());
      auto* label = view->findChild<QLabel*>(QString::fromLatin1(c.label));
      ASSERT_NE(label, nullptr);
      const QColor expected = c.colour == Colour::secondaryText ? muted : t.colors.secondary;
      EXPECT_EQ(label->palette().color(QPalette::WindowText), expected);
    }
  }
}

}  // namespace
}  // namespace vesk
