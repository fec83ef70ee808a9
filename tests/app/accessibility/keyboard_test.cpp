#include <QLineEdit>

#include "app/screens/journal_screen.h"
#include "app/screens/login_screen.h"
#include "app/screens/register_screen.h"
#include "app/screens/open_journal_screen.h"
#include "app/screens/settings_screen.h"
#include "app/screens/settings_tile.h"
#include "app/screens/subscription_screen.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_text_field.h"
#include "tests/app/accessibility/accessibility_fixture.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::AccessibilityTest;
using testing::RecordedRequest;

// One key press on one control of a screen and what it must do.
struct KeyPress {
  const char* what;
  QString on;  // object name of the control that has focus; empty: whatever has it
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  std::function<bool()> done;
};

class KeyboardTest : public AccessibilityTest {
 protected:
  // Gives `press.on` keyboard focus inside the window, presses the key there and waits for its effect.
  void run(const std::vector<KeyPress>& presses) {
    for (const KeyPress& press : presses) {
      QWidget* window = stack_->window();
      QApplication::setActiveWindow(window);
      if (!press.on.isEmpty()) {
        QWidget* target = testing::named(testing::tabStops(window), press.on);
        ASSERT_NE(target, nullptr) << press.what << ": no control " << press.on.toStdString();
        target->setFocus(Qt::TabFocusReason);
      }
      QWidget* focused = QApplication::focusWidget();
      QTest::keyClick(focused ? focused : window, press.key, press.modifiers);
      EXPECT_TRUE(QTest::qWaitFor(press.done, 5000)) << press.what;
    }
  }
  // The order in which Tab visits the controls named `expected` (others in between are allowed).
  static void expectInOrder(const QList<QWidget*>& walked, const QStringList& expected, const char* screen) {
    const QStringList seen = testing::stopNames(walked);
    qsizetype at = -1;
    for (const QString& name : expected) {
      const qsizetype next = seen.indexOf(name, at + 1);
      EXPECT_GT(next, at) << screen << ": " << name.toStdString() << " out of order in "
                          << seen.join(u", ").toStdString();
      if (next > at) at = next;
    }
  }
  QString focusName() const { return testing::stopName(QApplication::focusWidget()); }
  size_t requestsTo(const char* target) const { return requests(target).size(); }
  QLineEdit* edit(QWidget* in, const char* field) {
    auto* f = findIn<VeskTextField>(in, QString::fromLatin1(field));
    return f ? f->lineEdit() : nullptr;
  }
};

TEST_F(KeyboardTest, SignInPages) {
  server_.setHandler([](const RecordedRequest&) { return jsonAnswer(401, {{"error", "Неверный пароль"}}); });
  openSignedOut();
  home_->_openLogin();
  auto* login = qobject_cast<LoginScreen*>(topPage());
  ASSERT_NE(login, nullptr);
  const auto signIns = [&](size_t n) { return requestsTo("/api/auth/login") == n && !login->state().busy; };
  const QStringList loginOrder{"pageBack", "loginEmail", "loginPassword", "loginSubmit"};
  EXPECT_EQ(testing::stopNames(testing::walkTab(stack_->topFrame()->backButton())), loginOrder);
  QStringList backwards = loginOrder;
  std::reverse(backwards.begin() + 1, backwards.end());
  EXPECT_EQ(testing::stopNames(testing::walkTab(stack_->topFrame()->backButton(), true)), backwards);

  edit(login, "loginEmail")->setText(QStringLiteral("a@b.c"));
  edit(login, "loginPassword")->setText(QStringLiteral("secret"));
  run({
      {"Enter in the e-mail goes on to the password", "loginEmail", Qt::Key_Return, {},
       [&] { return focusName() == QStringLiteral("loginPassword"); }},
      {"Enter in the password signs in", "loginPassword", Qt::Key_Return, {}, [&] { return signIns(1); }},
      {"keypad Enter on the main button signs in again", "loginSubmit", Qt::Key_Enter, Qt::KeypadModifier,
       [&] { return signIns(2); }},
      {"Space on the main button too", "loginSubmit", Qt::Key_Space, {}, [&] { return signIns(3); }},
      {"Esc goes back", "loginPassword", Qt::Key_Escape, {}, [&] { return stack_->depth() == 0; }},
  });

  home_->_openRegister();
  auto* reg = qobject_cast<RegisterScreen*>(topPage());
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(testing::stopNames(testing::walkTab(stack_->topFrame()->backButton())),
            (QStringList{"pageBack", "registerEmail", "registerPassword", "registerName", "registerSubmit"}));
  edit(reg, "registerEmail")->setText(QStringLiteral("a@b.c"));
  edit(reg, "registerPassword")->setText(QStringLiteral("long enough"));
  run({
      {"Enter in the password goes on to the name", "registerPassword", Qt::Key_Return, {},
       [&] { return focusName() == QStringLiteral("registerName") && requestsTo("/api/auth/register") == 0; }},
      {"Enter in the last field registers", "registerName", Qt::Key_Return, {},
       [&] { return requestsTo("/api/auth/register") == 1 && !reg->state().busy; }},
      {"Esc goes back", "", Qt::Key_Escape, {}, [&] { return stack_->depth() == 0; }},
  });
}

// Signing in or out replaces the whole home page; the keyboard lands on the new page's main control instead
// of on nothing.
TEST_F(KeyboardTest, SigningInAndOutLeavesTheKeyboardOnTheNewPage) {
  server_.setHandler([](const RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(200, {{"token", "tok"}, {"user", {{"id", "1"}, {"email", "a@b.c"}}}});
    if (r.target == "/api/subscription/current") return jsonAnswer(200, {{"subscription", {{"plan", "30d"}}}});
    if (r.target == "/api/config/vless" && r.method == "GET") return jsonAnswer(200, {{"clients", json::array()}});
    if (r.target == "/api/config/vless") return jsonAnswer(201, {{"vlessLink", "vless://u@127.0.0.1:443"}});
    return jsonAnswer(404, json::object());
  });
  openSignedOut();
  run({{"Enter on the landing's sign-in opens the form", "homeLogin", Qt::Key_Return, {},
        [&] { return stack_->depth() == 1; }}});
  auto* login = qobject_cast<LoginScreen*>(topPage());
  ASSERT_NE(login, nullptr);
  edit(login, "loginEmail")->setText(QStringLiteral("a@b.c"));
  edit(login, "loginPassword")->setText(QStringLiteral("secret"));
  run({{"Enter in the password signs in", "loginPassword", Qt::Key_Return, {},
        [&] { return stack_->depth() == 0 && home_->view() == HomeScreen::View::signedIn; }}});
  QCoreApplication::processEvents();
  EXPECT_EQ(focusName(), QStringLiteral("navHome"));
  EXPECT_TRUE(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());

  auto* settings = qobject_cast<SettingsScreen*>(showTab(2)->currentBody());
  ASSERT_NE(settings, nullptr);
  findIn<QWidget>(settings, QStringLiteral("settingsLogout"))->setFocus(Qt::TabFocusReason);
  testing::runTask(home_->_logout());
  ASSERT_TRUE(QTest::qWaitFor([&] { return home_->view() == HomeScreen::View::landing; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(focusName(), QStringLiteral("homeLogin"));
}

TEST_F(KeyboardTest, SettingsTabAndItsDialog) {
  std::vector<ThemeMode> themes;
  home_ = new HomeScreen(
      ThemeMode::system,
      [&](ThemeMode m) {
        themes.push_back(m);
        home_->setThemeMode(m);
      },
      api(), storage_, QString::fromStdString(server_.baseUrl()));
  stack_ = std::make_unique<NavigationStack>(home_);
  stack_->resize(900, 720);
  stack_->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return home_->view() == HomeScreen::View::signedIn; }, 5000));
  auto* settings = qobject_cast<SettingsScreen*>(showTab(2)->currentBody());
  ASSERT_NE(settings, nullptr);
  auto* theme = findIn<VeskSegmentedSelector>(settings, QStringLiteral("settingsTheme"));
  auto* reconnect = findIn<SettingsTile>(settings, QStringLiteral("settingsAutoReconnect"));
  ASSERT_TRUE(theme && reconnect);
  ASSERT_TRUE(QTest::qWaitFor([&] { return reconnect->isOn(); }, 5000));

  const QList<QWidget*> walked = testing::walkTab(home_->findChild<MainShell*>()->navItems()[0]);
  expectInOrder(walked,
                {"navHome", "navSupport", "navSettings", "settingsTheme", "settingsAccountId", "settingsDeviceId",
                 "settingsClearVpnKey", "settingsSubscription", "settingsAutoReconnect", "settingsTelegram",
                 "settingsLogout"},
                "settings");

  run({
      {"Right picks the next theme", "settingsTheme", Qt::Key_Right, {},
       [&] { return themes == std::vector{ThemeMode::light} && theme->selected() == 1; }},
      {"Down the one after", "settingsTheme", Qt::Key_Down, {}, [&] { return theme->selected() == 2; }},
      {"Right from the last goes round to the first", "settingsTheme", Qt::Key_Right, {},
       [&] { return theme->selected() == 0; }},
      {"Left from the first goes round to the last", "settingsTheme", Qt::Key_Left, {},
       [&] { return theme->selected() == 2; }},
      {"Home goes to the first", "settingsTheme", Qt::Key_Home, {}, [&] { return theme->selected() == 0; }},
      {"Space turns a switch off", "settingsAutoReconnect", Qt::Key_Space, {}, [&] { return !reconnect->isOn(); }},
      {"Enter turns it on again", "settingsAutoReconnect", Qt::Key_Return, {}, [&] { return reconnect->isOn(); }},
      {"Enter on sign-out asks first", "settingsLogout", Qt::Key_Return, {}, [&] { return shownDialog() != nullptr; }},
  });
  EXPECT_EQ(themes.size(), 5u);

  VeskDialog* dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);
  QApplication::setActiveWindow(dialog);
  auto* cancel = findIn<QWidget>(dialog, QStringLiteral("settingsLogoutCancel"));
  EXPECT_EQ(testing::stopNames(testing::walkTab(cancel)), (QStringList{"settingsLogoutCancel", "settingsLogoutConfirm"}));
  cancel->setFocus(Qt::TabFocusReason);
  QTest::keyClick(cancel, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shownDialog() == nullptr; }, 5000)) << "Esc closes the dialog";
  QCoreApplication::processEvents();
  EXPECT_EQ(home_->view(), HomeScreen::View::signedIn) << "and does not sign out";

  run({{"Enter on sign-out asks again", "settingsLogout", Qt::Key_Return, {}, [&] { return shownDialog() != nullptr; }}});
  dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);
  QApplication::setActiveWindow(dialog);
  auto* confirm = findIn<QWidget>(dialog, QStringLiteral("settingsLogoutConfirm"));
  confirm->setFocus(Qt::TabFocusReason);
  QTest::keyClick(confirm, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return home_->view() == HomeScreen::View::landing; }, 5000))
      << "Enter on the confirmation signs out";
}

TEST_F(KeyboardTest, ShellDashboardAndPushedPages) {
  openSignedIn();
  auto* shell = showTab(0);
  ASSERT_NE(shell, nullptr);
  expectInOrder(testing::walkTab(shell->navItems()[0]),
                {"navHome", "navSupport", "navSettings", "dashboardConnect", "dashboardRefresh"}, "home");
  run({
      {"Enter on a tab shows it", "navSupport", Qt::Key_Return, {}, [&] { return home_->state().tabIndex == 1; }},
      {"Space too", "navHome", Qt::Key_Space, {}, [&] { return home_->state().tabIndex == 0; }},
  });
  shell->finishTransitions();
  run({{"Enter on connect connects", "dashboardConnect", Qt::Key_Return, {},
        [&] { return count("startVpn") == 1 && home_->state().connected; }}});

  openJournalScreen(home_);
  auto* journal = qobject_cast<JournalScreen*>(topPage());
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(testing::stopNames(testing::walkTab(stack_->topFrame()->backButton())),
            (QStringList{"pageBack", "journalView", "journalCopy", "journalSave", "journalCoreToggle"}));
  run({
      {"Enter on the core log button shows it", "journalCoreToggle", Qt::Key_Return, {},
       [&] { return journal->coreLogShown(); }},
      {"Esc goes back", "journalView", Qt::Key_Escape, {}, [&] { return stack_->depth() == 0; }},
  });

  const json plans = json::array({{{"id", "7d"}, {"name", "7 дней"}, {"priceRub", 99}},
                                  {{"id", "30d"}, {"name", "30 дней"}, {"priceRub", 299}}});
  auto* subscription = new SubscriptionScreen(nullptr, {});
  stack_->push(subscription);
  subscription->_applyState(testing::subscriptionState({plans[0], plans[1]}, QStringLiteral("7d")));
  QCoreApplication::processEvents();
  expectInOrder(testing::walkTab(stack_->topFrame()->backButton()),
                {"pageBack", "subscriptionPlan_7d", "subscriptionPlan_30d", "subscriptionPayCard", "subscriptionPayUsdt",
                 "subscriptionPayTon", "subscriptionRefresh"},
                "subscription");
  run({
      {"Space picks a plan and the keyboard stays on it", "subscriptionPlan_30d", Qt::Key_Space, {},
       [&] {
         return subscription->state().selectedPlan == QStringLiteral("30d") &&
                focusName() == QStringLiteral("subscriptionPlan_30d");
       }},
      {"Esc goes back", "", Qt::Key_Escape, {}, [&] { return stack_->depth() == 0; }},
  });
}

}  // namespace
}  // namespace vesk
