/*
 * Opens the program's screens with the English translation installed and searches them for Russian
 * text left behind. The fixture installs English before a test creates its pages, shows them in a
 * narrow window and lists any shown text with Cyrillic letters. Chosen labels are also compared
 * word for word, since a text without Cyrillic can still be the wrong one. Most pages get their
 * contents from hand-made inputs or states, and the last test switches back to Russian.
 */
#include <QLabel>

#include "app/screens/active_badge.h"
#include "app/screens/home_dashboard_tab.h"
#include "app/screens/journal_screen.h"
#include "app/screens/login_screen.h"
#include "app/screens/main_shell.h"
#include "app/screens/register_screen.h"
#include "app/screens/settings_screen.h"
#include "app/screens/settings_tile.h"
#include "app/screens/subscription_screen.h"
#include "app/screens/support_screen.h"
#include "app/widgets/top_nav_item.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_page_header.h"
#include "app/widgets/vesk_section_label.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_status_pill.h"
#include "tests/app/screens/interface_language_fixture.h"
#include "tests/app/translation/shown_texts.h"

namespace vesk {
namespace {

using nlohmann::json;

// The texts under `root` left in Russian; the language selector names Russian in Russian on purpose, and the
// journal's lines are the log as other tests wrote it.
QStringList russianLeft(QWidget* root) {
  QStringList left;
  const QSet<QString> content{QStringLiteral("journalView"), QStringLiteral("journalCoreView")};
  for (const testing::ShownText& shown : testing::shownTexts(root, content)) {
    // The whole text has to be the language's name to be skipped; a longer text that contains it
    // is still reported.
    if (testing::hasCyrillic(shown.text) && shown.text != QStringLiteral("Русский")) {
      left << shown.where + QStringLiteral(": ") + shown.text;
    }
  }
  return left;
}

class EnglishInterfaceTest : public testing::ScreenLanguageTest {
 protected:
  void SetUp() override {
    ScreenLanguageTest::SetUp();
    ASSERT_TRUE(install(UiLanguage::english));
  }
  // `page` on the stack in a window as narrow as the program allows.
  template <typename Screen>
  Screen* showNarrow(Screen* page) {
    stack_->resize(700, 720);
    show(page);
    // Handles the pending show and layout events, so the page has taken its narrow layout before
    // its texts are read.
    QCoreApplication::processEvents();
    return page;
  }
  // Lists all the leftovers in one failure, each with the place it was found, instead of stopping
  // at the first.
  static void expectEnglish(QWidget* root, const char* what) {
    const QStringList left = russianLeft(root);
    EXPECT_TRUE(left.isEmpty()) << what << ":\n" << left.join(u'\n').toStdString();
  }
};

TEST_F(EnglishInterfaceTest, TheShellAndTheDashboardSpeakEnglish) {
  HomeDashboardTab::Inputs in;
  in.config = QStringLiteral("vless://id@127.0.0.1:443#node");
  // The extra hour keeps the remaining time above three whole days while the test runs; with
  // exactly three days, the moments spent on the way would already bring it below.
  in.currentSubscription =
      json{{"expiresAt",
            QDateTime::currentDateTimeUtc().addDays(3).addSecs(3600).toString(Qt::ISODate).toStdString()}};
  MainShell::Inputs shellIn;
  // The factory holds its own copy of `in`, so later changes to the variable reach the dashboard
  // only through setInputs.
  shellIn.homeTab = [in] { return new HomeDashboardTab(in); };
  auto* shell = showNarrow(new MainShell(shellIn));

  QStringList items;
  for (TopNavItem* item : shell->navItems()) items << item->label();
  EXPECT_EQ(items,
            (QStringList{QStringLiteral("Home"), QStringLiteral("Support"), QStringLiteral("Settings")}));
  auto* dashboard = qobject_cast<HomeDashboardTab*>(shell->currentBody());
  ASSERT_NE(dashboard, nullptr);
  EXPECT_EQ(find<VeskStatusPill>(dashboard, "dashboardStatus")->label(), QStringLiteral("Off"));
  EXPECT_EQ(find<QLabel>(dashboard, "dashboardTitle")->text(), QStringLiteral("Ready to connect"));
  EXPECT_EQ(dashboard->findChild<QLabel*>(QStringLiteral("bannerText"))->text(),
            QStringLiteral("Active for 3 more days."));
  expectEnglish(shell, "dashboard");

  in.connected = true;
  in.proxyAddress = QStringLiteral("127.0.0.1:10809");
  dashboard->setInputs(in);
  // With a proxy address set, the field named for received packets shows received bytes: 2048 /
  // 1024 gives "2.0 KB", and 12345 does not appear there.
  dashboard->setStats(VpnTrafficStats{2048, 1536, 12345, 6789});
  EXPECT_EQ(find<VeskStatusPill>(dashboard, "dashboardStatus")->label(), QStringLiteral("Online"));
  // Proxy mode counts bytes only.
  EXPECT_EQ(find<QLabel>(dashboard, "dashboardReceivedPackets")->text(), QStringLiteral("2.0 KB"));
  EXPECT_EQ(find<QLabel>(dashboard, "dashboardTitle")->text(), QStringLiteral("Connection secured"));
  expectEnglish(shell, "dashboard connected");

  // Removing the key is what brings up the "Subscription required" page, on the same dashboard
  // object.
  in.config.reset();
  in.connected = false;
  dashboard->setInputs(in);
  EXPECT_EQ(find<QLabel>(dashboard, "dashboardNoSubscriptionTitle")->text(),
            QStringLiteral("Subscription required"));
  expectEnglish(shell, "dashboard without a subscription");

  shell->setSelectedIndex(1);
  // Ends the switch between tabs at once, so that currentBody and the search see the new tab and
  // not a half-finished change.
  shell->finishTransitions();
  EXPECT_EQ(shell->currentBody()->findChild<VeskPageHeader*>()->text(), QStringLiteral("Support"));
  expectEnglish(shell, "support");
}

TEST_F(EnglishInterfaceTest, TheSettingsTabSpeaksEnglish) {
  SettingsScreen::Inputs in;
  in.api = api();
  auto* settings = showNarrow(new SettingsScreen(std::move(in), storage_));
  EXPECT_EQ(settings->findChild<VeskPageHeader*>()->text(), QStringLiteral("Settings"));
  // Compared as an ordered list, so a section that is added, removed or moved fails here as well
  // as a wrong translation.
  QStringList sections;
  for (auto* label : settings->findChildren<VeskSectionLabel*>()) sections << label->text();
  EXPECT_EQ(sections,
            (QStringList{QStringLiteral("APPEARANCE"), QStringLiteral("ACCOUNT"),
                         QStringLiteral("CONNECTION"), QStringLiteral("SYSTEM"), QStringLiteral("ABOUT")}));
  auto* theme = find<VeskSegmentedSelector>(settings, "settingsTheme");
  // The accessible name is read by screen readers and not drawn, so it is checked separately.
  EXPECT_EQ(theme->accessibleName(), QStringLiteral("Appearance"));
  EXPECT_EQ((QStringList{theme->segmentLabel(0), theme->segmentLabel(1), theme->segmentLabel(2)}),
            (QStringList{QStringLiteral("Auto"), QStringLiteral("Light"), QStringLiteral("Dark")}));
  EXPECT_EQ(find<SettingsTile>(settings, "settingsAutoReconnect")->title(),
            QStringLiteral("Reconnect automatically"));
  EXPECT_EQ(find<SettingsTile>(settings, "settingsSubscription")->title(),
            QStringLiteral("Subscription & payment"));
  EXPECT_EQ(find<VeskButton>(settings, "settingsLogout")->text(), QStringLiteral("Sign out"));
}

TEST_F(EnglishInterfaceTest, PushedPagesSpeakEnglish) {
  auto* login = showNarrow(new LoginScreen([] {}, api(), storage_));
  EXPECT_EQ(login->windowTitle(), QStringLiteral("Sign in"));
  // The search starts at the stack and not at the page, which takes in texts shown around the
  // page, such as its title.
  expectEnglish(stack_.get(), "login");
  SignInState codeStep;
  codeStep.totpStep = true;
  codeStep.error = QStringLiteral("Invalid code");
  // Applying a state moves the page to the code step without any request; the title has to change
  // on the page that is already open.
  login->_applyState(codeStep);
  EXPECT_EQ(login->windowTitle(), QStringLiteral("Two-factor sign-in"));
  expectEnglish(stack_.get(), "login code step");

  auto* reg = showNarrow(new RegisterScreen([] {}, api(), storage_));
  EXPECT_EQ(reg->windowTitle(), QStringLiteral("Sign up"));
  expectEnglish(stack_.get(), "registration");

  JournalScreen::Options options;
  // No file is created at this path, so the check below concerns the heading, which must appear
  // even without a core log.
  options.coreLogPath = dir_.filePath(QStringLiteral("none.log"));
  auto* journal = showNarrow(new JournalScreen(options));
  journal->setCoreLogShown(true);
  EXPECT_TRUE(journal->text().contains(QStringLiteral("=== Core log, last 200 lines ===")));
  expectEnglish(stack_.get(), "journal");

  auto* subscription = showNarrow(new SubscriptionScreen(nullptr, [] {}));
  SubscriptionScreen::State state;
  state.loading = false;
  // Names in the data are given in English, so that any Cyrillic found comes from the interface
  // itself.
  state.plans = {json{{"id", "m"}, {"name", "Month"}, {"priceRub", 199}, {"priceUsdt", 2.5}}};
  state.selectedPlan = QStringLiteral("m");
  // At 10:00 UTC the date is still March 5 in zones from UTC-10 to UTC+13, so the expected line
  // holds there even if local time is shown. The plan id "30d" has to come out as "30 days".
  state.current = json{{"isActive", true}, {"plan", "30d"}, {"expiresAt", "2027-03-05T10:00:00Z"}};
  state.history = {json{{"plan", "30d"},
                        {"method", "yookassa"},
                        {"amount", 199},
                        {"currency", "RUB"},
                        {"completedAt", "2027-02-03T10:00:00Z"}}};
  subscription->_applyState(state);
  EXPECT_EQ(find<QLabel>(subscription, "subscriptionCurrentLine")->text(),
            QStringLiteral("30 days · until Mar 5, 2027"));
  EXPECT_EQ(find<QLabel>(subscription, "paymentDate")->text(), QStringLiteral("Feb 3, 2027"));
  EXPECT_EQ(find<ActiveBadge>(subscription, "subscriptionActiveBadge")->text(), QStringLiteral("ACTIVE"));
  expectEnglish(stack_.get(), "subscription");
  // The same state with a payment added turns the open page into the crypto view, again without a
  // request.
  state.cryptoPayment = json{{"paymentId", "p"}, {"amount", 2.5}, {"currency", "USDT"}, {"wallet", "T123"}};
  subscription->_applyState(state);
  expectEnglish(stack_.get(), "crypto payment");
}

TEST_F(EnglishInterfaceTest, RussianAgainOnceTheTranslationIsRemoved) {
  // Replaces the English that SetUp installed. The page is created after the switch, so this
  // covers new pages and not ones already open.
  ASSERT_TRUE(install(UiLanguage::russian));
  auto* support = showNarrow(new SupportScreen);
  EXPECT_EQ(support->findChild<VeskPageHeader*>()->text(), QStringLiteral("Поддержка"));
}

}  // namespace
}  // namespace vesk
