#include <QAccessible>

#include "app/desktop/direct_programs_dialog.h"
#include "app/desktop/direct_sites_dialog.h"
#include "app/desktop/routing_preferences.h"
#include "app/desktop/routing_settings_rows.h"
#include "app/screens/journal_screen.h"
#include "app/screens/open_journal_screen.h"
#include "app/screens/settings_screen.h"
#include "app/screens/settings_tile.h"
#include "app/screens/subscription_screen.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "tests/app/accessibility/accessibility_fixture.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::AccessibilityTest;
using testing::RecordedRequest;

const json kPlans = json::array({{{"id", "7d"}, {"name", "7 дней"}, {"priceRub", 99}, {"priceUsdt", 1.2}},
                                 {{"id", "30d"}, {"name", "30 дней"}, {"priceRub", 299}, {"priceUsdt", 3.5}}});

class AccessibilityTreeTest : public AccessibilityTest {
 protected:
  // Every interactive element of the window under `screen` has a name and a role, and Tab reaches each one.
  void expectAccessible(QWidget* window, const char* screen) {
    QCoreApplication::processEvents();
    const QStringList problems = testing::unnamedControls(window);
    EXPECT_TRUE(problems.isEmpty()) << screen << ":\n" << problems.join(u'\n').toStdString();

    const QList<QWidget*> stops = testing::tabStops(window);
    ASSERT_FALSE(stops.isEmpty()) << screen;
    const QList<QWidget*> walked = testing::walkTab(stops.first());
    QStringList missed;
    for (QWidget* w : stops) {
      if (!walked.contains(w)) missed << testing::describe(w);
    }
    EXPECT_TRUE(missed.isEmpty()) << screen << ": Tab never reaches " << missed.join(u", ").toStdString()
                                  << "\nwalked: " << testing::names(walked).join(u", ").toStdString();
  }
};

const json kTonPayment{{"paymentId", "1"}, {"wallet", "UQ1"}, {"amount", 0.35}, {"currency", "TON"}, {"comment", "VESK-1"}};

TEST_F(AccessibilityTreeTest, SignedOutScreens) {
  openSignedOut();
  expectAccessible(stack_.get(), "landing");
  home_->_openLogin();
  expectAccessible(stack_.get(), "login");
  stack_->pop();
  home_->_openRegister();
  expectAccessible(stack_.get(), "register");
}

TEST_F(AccessibilityTreeTest, SignedInScreensTheirPagesAndDialogs) {
  visitSignedInPages([this](QWidget* window, const char* page) { expectAccessible(window, page); });
}

TEST_F(AccessibilityTreeTest, TheEditorsOfTheSitesAndProgramsAroundTheTunnel) {
  DirectDomainList sites;
  sites.add(QStringLiteral("*.bank.example"));
  DirectProgramList programs;
  programs.add(QStringLiteral("/opt/games/steam/steam"));
  RoutingPreferences preferences(storage_->settingsFile());
  preferences.setDirectDomains(sites);
  preferences.setDirectPrograms(programs);
  openSignedIn();
  auto* settings = qobject_cast<SettingsScreen*>(showTab(2)->currentBody());
  ASSERT_NE(settings, nullptr);
  auto* rows = settings->findChild<RoutingSettingsRows*>();
  ASSERT_NE(rows, nullptr);

  DirectSitesDialog* sitesEditor = rows->_openSites();
  ASSERT_EQ(sitesEditor->list().size(), 1);
  expectAccessible(sitesEditor, "sites editor");
  sitesEditor->close();
  DirectProgramsDialog* programsEditor = rows->_openPrograms();
  ASSERT_EQ(programsEditor->list().size(), 1);
  expectAccessible(programsEditor, "programs editor");
  programsEditor->close();
}

TEST_F(AccessibilityTreeTest, HomeWithoutASubscription) {
  openWithoutSubscription();
  showTab(0);
  ASSERT_NE(home_->findChild<QWidget*>(QStringLiteral("dashboardOpenSubscription")), nullptr);
  ASSERT_TRUE(home_->findChild<QWidget*>(QStringLiteral("dashboardOpenSubscription"))->isVisible());
  expectAccessible(stack_.get(), "home without a subscription");
}

// What assistive technology hears: the role, name and state of each kind of control, and an event whenever
// a state changes.
class AccessibleStateTest : public AccessibilityTest {
 protected:
  struct Heard {
    QAccessible::Event type;
    QObject* object;
    QString childName;
    QAccessible::State changed;
  };
  void SetUp() override {
    AccessibilityTest::SetUp();
    setAnnouncementListener([this](QAccessibleEvent* event) {
      QAccessible::State changed;
      if (event->type() == QAccessible::StateChanged) {
        changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
      }
      QString childName;
      if (!event->object() && event->accessibleInterface()) childName = event->accessibleInterface()->text(QAccessible::Name);
      events_.push_back({event->type(), event->object(), childName, changed});
    });
  }
  void TearDown() override {
    setAnnouncementListener({});
    AccessibilityTest::TearDown();
  }
  template <typename Flag>
  bool heardState(QObject* object, Flag flag) const {
    return std::any_of(events_.begin(), events_.end(), [&](const Heard& h) {
      return h.type == QAccessible::StateChanged && h.object == object && flag(h.changed);
    });
  }
  bool heardSegment(const QString& name, QAccessible::Event type) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const Heard& h) { return h.type == type && h.childName == name; });
  }
  static QAccessibleInterface* of(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

  std::vector<Heard> events_;
};

TEST_F(AccessibleStateTest, ControlsTellTheirRoleNameAndState) {
  openSignedIn();
  auto* settings = qobject_cast<SettingsScreen*>(showTab(2)->currentBody());
  ASSERT_NE(settings, nullptr);
  auto* shell = home_->findChild<MainShell*>();
  auto* reconnect = findIn<SettingsTile>(settings, QStringLiteral("settingsAutoReconnect"));
  auto* theme = findIn<VeskSegmentedSelector>(settings, QStringLiteral("settingsTheme"));
  auto* version = findIn<SettingsTile>(settings, QStringLiteral("settingsVersion"));
  auto* logout = findIn<VeskButton>(settings, QStringLiteral("settingsLogout"));
  ASSERT_TRUE(reconnect && theme && version && logout);
  ASSERT_TRUE(QTest::qWaitFor([&] { return reconnect->isOn(); }, 5000));

  const struct {
    QWidget* widget;
    QAccessible::Role role;
    QString name;
    QString description;
  } controls[] = {
      {reconnect, QAccessible::CheckBox, QStringLiteral("Переподключаться автоматически"),
       QStringLiteral("До трёх попыток, если соединение прервётся")},
      {version, QAccessible::StaticText, QStringLiteral("Версия"), version->subtitle()},
      {logout, QAccessible::Button, QStringLiteral("Выйти"), QString()},
      {theme, QAccessible::Grouping, QStringLiteral("Оформление"), QString()},
      {shell->navItems()[2], QAccessible::PageTab, QStringLiteral("Настройки"), QString()},
  };
  for (const auto& c : controls) {
    QAccessibleInterface* iface = of(c.widget);
    ASSERT_NE(iface, nullptr) << c.name.toStdString();
    EXPECT_EQ(iface->role(), c.role) << c.name.toStdString();
    EXPECT_EQ(iface->text(QAccessible::Name), c.name);
    EXPECT_EQ(iface->text(QAccessible::Description), c.description) << c.name.toStdString();
    EXPECT_EQ(iface->childCount(), c.widget == theme ? 3 : 0) << c.name.toStdString();
  }
  EXPECT_TRUE(of(shell->navItems()[2])->state().selected);
  EXPECT_FALSE(of(shell->navItems()[0])->state().selected);

  // The switch: checked with the row, a toggle action that flips it, and the change announced.
  EXPECT_TRUE(of(reconnect)->state().checkable);
  EXPECT_TRUE(of(reconnect)->state().checked);
  of(reconnect)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(reconnect->isOn());
  EXPECT_FALSE(of(reconnect)->state().checked);
  EXPECT_TRUE(heardState(reconnect, [](const QAccessible::State& s) { return bool(s.checked); }));

  // The selector's segments are radio buttons; the selected one is checked, and a move is announced.
  QAccessibleInterface* group = of(theme);
  QStringList segments;
  for (int i = 0; i < group->childCount(); ++i) {
    QAccessibleInterface* segment = group->child(i);
    EXPECT_EQ(segment->role(), QAccessible::RadioButton);
    EXPECT_EQ(segment->parent(), group);
    EXPECT_EQ(group->indexOfChild(segment), i);
    EXPECT_EQ(segment->state().checked, i == theme->selected());
    segments << segment->text(QAccessible::Name);
  }
  EXPECT_EQ(segments, (QStringList{QStringLiteral("Авто"), QStringLiteral("Свет"), QStringLiteral("Тёмн.")}));
  theme->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(group->focusChild(), group->child(theme->selected()));
  theme->setSelected(2);
  EXPECT_TRUE(group->child(2)->state().checked);
  EXPECT_TRUE(group->child(2)->state().focused);
  EXPECT_TRUE(heardSegment(QStringLiteral("Тёмн."), QAccessible::StateChanged));
  EXPECT_TRUE(heardSegment(QStringLiteral("Тёмн."), QAccessible::Focus));

  // Disabled (the toolkit announces that one itself): nothing to press.
  logout->setEnabled(false);
  EXPECT_TRUE(of(logout)->state().disabled);
  EXPECT_FALSE(of(logout)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

TEST_F(AccessibleStateTest, TheMainButtonIsBusyWhileTheSignInRuns) {
  server_.setHandler([](const RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(401, {{"error", "Неверный пароль"}}, std::chrono::milliseconds(300));
    return jsonAnswer(404, json::object());
  });
  openSignedOut();
  home_->_openLogin();
  QWidget* login = topPage();
  auto* submit = findIn<VeskGradientButton>(login, QStringLiteral("loginSubmit"));
  ASSERT_NE(submit, nullptr);
  EXPECT_EQ(of(submit)->text(QAccessible::Name), QStringLiteral("Войти"));
  EXPECT_FALSE(of(submit)->state().busy);
  submit->click();
  EXPECT_TRUE(of(submit)->state().busy);
  EXPECT_EQ(of(submit)->text(QAccessible::Name), QStringLiteral("Войти"));
  EXPECT_TRUE(heardState(submit, [](const QAccessible::State& s) { return bool(s.busy); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !of(submit)->state().busy; }, 5000));
  // The error under the form describes the fields.
  auto* password = findIn<QWidget>(login, QStringLiteral("loginPassword"))->focusProxy();
  EXPECT_EQ(of(password)->role(), QAccessible::EditableText);
  EXPECT_EQ(of(password)->text(QAccessible::Name), QStringLiteral("Пароль"));
  EXPECT_TRUE(of(password)->state().passwordEdit);
}

TEST_F(AccessibleStateTest, IconButtonsSayWhatTheyDo) {
  openSignedIn();
  openJournalScreen(home_);
  QWidget* back = stack_->topFrame()->findChild<QWidget*>(QStringLiteral("pageBack"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(of(back)->role(), QAccessible::Button);
  EXPECT_EQ(of(back)->text(QAccessible::Name), QStringLiteral("Назад"));
  of(back)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCoreApplication::processEvents();
  EXPECT_EQ(stack_->depth(), 0);

  auto* subscription = new SubscriptionScreen(nullptr, {});
  stack_->push(subscription);
  subscription->_applyState(testing::subscriptionState({kPlans[0]}, QStringLiteral("7d"), kTonPayment));
  QCoreApplication::processEvents();
  for (const char* name : {"cryptoAddressCopy", "cryptoMemoCopy"}) {
    QWidget* copy = subscription->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(copy, nullptr) << name;
    EXPECT_EQ(of(copy)->text(QAccessible::Name), QStringLiteral("Копировать")) << name;
    EXPECT_FALSE(of(copy)->text(QAccessible::Description).isEmpty()) << name;
  }

  // What a press did is read out: the message bar is an alert named by its text.
  of(subscription->findChild<QWidget*>(QStringLiteral("cryptoAddressCopy")))
      ->actionInterface()
      ->doAction(QAccessibleActionInterface::pressAction());
  VeskMessageBar* bar = VeskMessageBar::of(subscription);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(of(bar)->role(), QAccessible::AlertMessage);
  EXPECT_EQ(of(bar)->text(QAccessible::Name), QStringLiteral("Скопировано"));
  EXPECT_TRUE(std::any_of(events_.begin(), events_.end(),
                          [&](const Heard& h) { return h.type == QAccessible::Alert && h.object == bar; }));
}

}  // namespace
}  // namespace vesk
