// Every screen in each interface language at the narrow width: no text cut off, and in English no Russian
// left (the language's own name "Русский", the domain ".рф" and texts that came from the server excepted).
#include <QMenu>
#include <QTest>

#include "app/desktop/desktop_tray.h"
#include "app/desktop/direct_programs_dialog.h"
#include "app/desktop/direct_sites_dialog.h"
#include "app/foundation/ui_language.h"
#include "app/screens/settings_screen.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_text_field.h"
#include "tests/app/translation/shown_texts.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::RecordedRequest;

constexpr int kNarrow = 700;

// What the test server says in its own words; shown as it comes in either language.
const QString kServerRefusal = QStringLiteral("Неверный пароль");

class InterfaceLanguageTest : public testing::AccessibilityTest, public ::testing::WithParamInterface<UiLanguage> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installUiLanguage(GetParam()));
    AccessibilityTest::SetUp();
  }
  void TearDown() override {
    AccessibilityTest::TearDown();
    installUiLanguage(UiLanguage::russian);
  }
  bool english() const { return GetParam() == UiLanguage::english; }

  // The window under `root` as the user finds it in this language: at the narrow width nothing is cut off,
  // and the English one says nothing in Russian.
  void expectShownWell(QWidget* root, const char* scene) {
    if (root == stack_.get()) stack_->resize(kNarrow, 720);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QStringList clipped = testing::clippedTexts(root);
    EXPECT_TRUE(clipped.isEmpty()) << scene << ": cut off:\n" << clipped.join(u'\n').toStdString();
    if (!english()) return;
    QStringList russian;
    // The journal's lines are the log as it was written, in the language of that moment.
    const QSet<QString> content{QStringLiteral("journalView"), QStringLiteral("journalCoreView")};
    for (const testing::ShownText& shown : testing::shownTexts(root, content)) {
      if (testing::hasCyrillic(shown.text) && !allowedRussian(shown.text)) russian << shown.where + ": " + shown.text;
    }
    russian.removeDuplicates();
    EXPECT_TRUE(russian.isEmpty()) << scene << ": still Russian:\n" << russian.join(u'\n').toStdString();
  }
  // The language's own name, the Russian top-level domain's name, and the server's words.
  static bool allowedRussian(QString text) {
    text.remove(QStringLiteral(".рф"));
    return text == QStringLiteral("Русский") || text.contains(kServerRefusal) || !testing::hasCyrillic(text);
  }

};

TEST_P(InterfaceLanguageTest, SignedOutScreensAndTheirErrors) {
  server_.setHandler([](const RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(401, {{"error", kServerRefusal.toStdString()}});
    return jsonAnswer(404, json::object());
  });
  openSignedOut();
  expectShownWell(stack_.get(), "landing");

  home_->_openLogin();
  QWidget* login = topPage();
  expectShownWell(stack_.get(), "login");
  // The form's own refusal, then the server's words.
  click(findIn<VeskGradientButton>(login, QStringLiteral("loginSubmit")));
  expectShownWell(stack_.get(), "login, nothing typed");
  findIn<VeskTextField>(login, QStringLiteral("loginEmail"))->lineEdit()->setText(QStringLiteral("a@b.c"));
  findIn<VeskTextField>(login, QStringLiteral("loginPassword"))->lineEdit()->setText(QStringLiteral("secret123"));
  click(findIn<VeskGradientButton>(login, QStringLiteral("loginSubmit")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return findIn<QWidget>(login, QStringLiteral("loginError"))->isVisible(); }, 5000));
  expectShownWell(stack_.get(), "login refused by the server");
  stack_->pop();

  home_->_openRegister();
  QWidget* registration = topPage();
  click(findIn<VeskGradientButton>(registration, QStringLiteral("registerSubmit")));
  expectShownWell(stack_.get(), "register, nothing typed");
}

TEST_P(InterfaceLanguageTest, SignedInTabsPagesAndDialogs) {
  visitSignedInPages([this](QWidget* window, const char* page) { expectShownWell(window, page); });
}

TEST_P(InterfaceLanguageTest, TheDashboardConnectedAndAfterADrop) {
  const auto counters = [](std::int64_t bytes, bool connected) {
    return EncodableValue(EncodableMap{{"rxBytes", bytes}, {"txBytes", bytes / 3}, {"rxPackets", std::int64_t{123456}},
                                       {"txPackets", std::int64_t{4321}}, {"connected", connected}});
  };
  statsAnswers_ = {counters(1572864, true), counters(3 * 1073741824LL, true)};
  openSignedIn();
  // The drop below is shown as it stays: no attempt to connect again.
  home_->setReconnectPolicy({{}, std::chrono::minutes(1)});
  showTab(0);
  testing::runTask(home_->_connectVpn());
  ASSERT_TRUE(QTest::qWaitFor([&] { return home_->state().connected; }, 5000));
  QTest::qWait(50);
  expectShownWell(stack_.get(), "connected, counting");

  statsAnswers_ = {testing::kCoreExited};
  ASSERT_TRUE(QTest::qWaitFor([&] { return home_->state().error.has_value(); }, 8000));
  expectShownWell(stack_.get(), "the connection dropped");

  // The tray's menu and tooltip follow the same state.
  DesktopTray tray(home_, stack_.get(), {.trayAvailable = false, .quit = [] {}, .settingsFile = {}});
  tray.setOnOpenJournal([] {});
  QStringList russian;
  for (QAction* action : tray.menu()->actions()) {
    if (english() && testing::hasCyrillic(action->text())) russian << action->text();
  }
  EXPECT_TRUE(russian.isEmpty()) << "tray menu: " << russian.join(u", ").toStdString();
}

TEST_P(InterfaceLanguageTest, HomeWithoutASubscription) {
  openWithoutSubscription();
  showTab(0);
  expectShownWell(stack_.get(), "home without a subscription");
}

TEST_P(InterfaceLanguageTest, RoutingEditors) {
  openSignedIn();
  auto* settings = qobject_cast<SettingsScreen*>(showTab(2)->currentBody());
  ASSERT_NE(settings, nullptr);
  DirectDomainList sites;
  sites.add(QStringLiteral("*.bank.example"));
  auto* sitesDialog = new DirectSitesDialog(sites, settings);
  sitesDialog->show();
  sitesDialog->field()->setText(QStringLiteral("https://bank.example/login"));
  sitesDialog->_addTyped();
  expectShownWell(sitesDialog, "sites editor with a refusal");
  delete sitesDialog;

  DirectProgramList programs;
  programs.add(QStringLiteral("/opt/games/steam/steam"));
  auto* programsDialog =
      new DirectProgramsDialog(programs, [&](QWidget*) { return programs.entries().first(); }, settings);
  programsDialog->_pickAndAdd();
  programsDialog->show();
  expectShownWell(programsDialog, "programs editor with a refusal");
  delete programsDialog;
}

INSTANTIATE_TEST_SUITE_P(Languages, InterfaceLanguageTest,
                         ::testing::Values(UiLanguage::russian, UiLanguage::english),
                         [](const auto& info) { return info.param == UiLanguage::russian ? "Russian" : "English"; });

}  // namespace
}  // namespace vesk
