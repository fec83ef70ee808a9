#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <functional>
#include <vector>

#include "app/screens/home_screen.h"
#include "app/screens/journal_screen.h"
#include "app/screens/open_journal_screen.h"
#include "app/screens/settings_screen.h"
#include "app/screens/main_shell.h"
#include "app/screens/subscription_screen.h"
#include "app/widgets/page_frame.h"
#include "app/widgets/vesk_icon_button.h"
#include "app/widgets/top_nav_item.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_dialog.h"
#include "tests/app/screens/home_connection_fixture.h"

namespace vesk::testing {

// "loginSubmit", or the class and accessible name of a widget without an object name.
inline QString describe(const QWidget* w) {
  if (!w) return QStringLiteral("(none)");
  if (!w->objectName().isEmpty()) return w->objectName();
  QString name = w->accessibleName();
  if (auto* button = qobject_cast<const QAbstractButton*>(w); button && name.isEmpty()) name = button->text();
  return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), name);
}

inline QString describe(QAccessibleInterface* iface) {
  auto* widget = qobject_cast<QWidget*>(iface->object());
  const QString parent = iface->parent() && iface->parent()->object()
                             ? describe(qobject_cast<QWidget*>(iface->parent()->object()))
                             : QString();
  return (widget ? describe(widget) : QStringLiteral("part of ") + parent) +
         QStringLiteral(" (role 0x%1)").arg(int(iface->role()), 0, 16);
}

// A control as assistive technology finds it: focusable, or acting as a button, switch, choice, tab or edit.
inline bool isInteractive(QAccessibleInterface* iface) {
  switch (iface->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::Link:
      return true;
    default:
      return iface->state().focusable;
  }
}

// Every visible interactive element in the accessibility tree under `root` that has no name or no role of
// its own ("Client" is a bare widget's), one line each. Widgets named in `exempt` are skipped.
inline QStringList unnamedControls(QWidget* root, const QSet<QString>& exempt = {}) {
  QStringList problems;
  std::function<void(QAccessibleInterface*, int)> visit = [&](QAccessibleInterface* iface, int depth) {
    if (!iface || depth > 80 || iface->state().invisible) return;
    const QObject* object = iface->object();
    if (object && exempt.contains(object->objectName())) return;
    if (isInteractive(iface)) {
      if (iface->text(QAccessible::Name).trimmed().isEmpty()) problems << QStringLiteral("no name: ") + describe(iface);
      if (iface->role() == QAccessible::Client || iface->role() == QAccessible::NoRole) {
        problems << QStringLiteral("no role: ") + describe(iface);
      }
    }
    for (int i = 0; i < iface->childCount(); ++i) visit(iface->child(i), depth + 1);
  };
  visit(QAccessible::queryAccessibleInterface(root), 0);
  return problems;
}

// Visible, enabled widgets under `root` (itself included) that Tab can stop at.
inline QList<QWidget*> tabStops(QWidget* root) {
  QList<QWidget*> stops;
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
        w->window() == root->window()) {
      stops << w;
    }
  }
  return stops;
}

// The widgets that focus visits pressing Tab (or Shift+Tab) from `start`, `start` first, until it comes back
// to a widget already visited.
inline QList<QWidget*> walkTab(QWidget* start, bool backwards = false) {
  QApplication::setActiveWindow(start->window());
  start->setFocus(Qt::TabFocusReason);
  QList<QWidget*> visited;
  for (QWidget* w = QApplication::focusWidget(); w && !visited.contains(w) && visited.size() < 200;
       w = QApplication::focusWidget()) {
    visited << w;
    QTest::keyClick(w, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
  }
  return visited;
}

inline QStringList names(const QList<QWidget*>& widgets) {
  QStringList out;
  for (const QWidget* w : widgets) out << describe(w);
  return out;
}

// A widget whose object name is `name` or whose focus proxy's is (a text field's line edit).
inline QWidget* named(const QList<QWidget*>& widgets, const QString& name) {
  for (QWidget* w : widgets) {
    if (w->objectName() == name || (w->parentWidget() && w->parentWidget()->objectName() == name &&
                                    w->parentWidget()->focusProxy() == w)) {
      return w;
    }
  }
  return nullptr;
}

// The object name a walk shows for a widget: a text field's own name for its line edit.
inline QString stopName(const QWidget* w) {
  if (!w) return QStringLiteral("(none)");
  if (w->parentWidget() && w->parentWidget()->focusProxy() == w) return w->parentWidget()->objectName();
  return describe(w);
}

inline QStringList stopNames(const QList<QWidget*>& widgets) {
  QStringList out;
  for (const QWidget* w : widgets) out << stopName(w);
  return out;
}

// The subscription page's state: loaded `plans`, `selected` chosen, and optionally a crypto payment under way.
inline SubscriptionScreen::State subscriptionState(const std::vector<nlohmann::json>& plans, const QString& selected,
                                                   std::optional<nlohmann::json> cryptoPayment = std::nullopt) {
  SubscriptionScreen::State state;
  state.plans = plans;
  state.loading = false;
  state.selectedPlan = selected;
  state.cryptoPayment = std::move(cryptoPayment);
  return state;
}

// The home screen over the tunnel fixture, signed in or out and with or without a subscription; the pages
// it pushes (login, registration, journal, subscription) and its tabs.
class AccessibilityTest : public HomeConnectionTest {
 protected:
  // Signed in without a configuration: the backend has none for this device and no subscription.
  HomeScreen* openWithoutSubscription() {
    runTask(storage_->clearConfigOnly());
    server_.setHandler([](const RecordedRequest& r) {
      if (r.target == "/api/payments/crypto/check-now") return jsonAnswer(200, nlohmann::json::object());
      if (r.target == "/api/config/vless" && r.method == "GET") return jsonAnswer(200, {{"clients", nlohmann::json::array()}});
      if (r.target == "/api/subscription/current") return jsonAnswer(200, {{"subscription", nullptr}});
      return jsonAnswer(404, nlohmann::json::object());
    });
    return openSignedIn();
  }
  HomeScreen* openSignedOut() {
    runTask(storage_->clear());
    open();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(home_->view(), HomeScreen::View::landing, 5000); }();
    return home_;
  }
  // The signed-in home on tab `index`, its fade finished.
  MainShell* showTab(int index) {
    home_->_selectTab(index);
    auto* shell = home_->findChild<MainShell*>();
    if (shell) shell->finishTransitions();
    QCoreApplication::processEvents();
    return shell;
  }
  // The top page of the window's stack once it is shown.
  QWidget* topPage() {
    QCoreApplication::processEvents();
    return stack_->topPage();
  }
  template <typename T = QWidget>
  T* findIn(QWidget* in, const QString& name) {
    auto* w = in->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  // The subscription page as a preview (nothing loaded) showing `state`, on top of the window's stack.
  SubscriptionScreen* pushSubscription(SubscriptionScreen::State state) {
    auto* screen = new SubscriptionScreen(nullptr, {});
    stack_->push(screen);
    screen->_applyState(std::move(state));
    QCoreApplication::processEvents();
    return screen;
  }
  // Signed in, each page in turn handed to `check` with its window once shown: the three tabs, the sign-out
  // dialog, the subscription page with its plans and with a crypto payment under way, and the journal with the
  // core's log.
  void visitSignedInPages(const std::function<void(QWidget* window, const char* page)>& check) {
    const nlohmann::json plans = nlohmann::json::array(
        {{{"id", "7d"}, {"name", "7 days"}, {"priceRub", 99}, {"priceUsdt", 1.2}},
         {{"id", "30d"}, {"name", "30 days"}, {"priceRub", 299}, {"priceUsdt", 3.5}}});
    openSignedIn();
    showTab(0);
    check(stack_.get(), "home with a subscription");
    showTab(1);
    check(stack_.get(), "support");
    auto* settings = qobject_cast<SettingsScreen*>(showTab(2)->currentBody());
    ASSERT_NE(settings, nullptr);
    check(stack_.get(), "settings");

    findIn<VeskButton>(settings, QStringLiteral("settingsLogout"))->click();
    VeskDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    check(dialog, "sign-out dialog");
    dialog->reject();

    SubscriptionScreen::State state = subscriptionState({plans[0], plans[1]}, QStringLiteral("7d"));
    state.current = nlohmann::json{{"plan", "30d"}, {"isActive", true}, {"expiresAt", "2031-01-01T00:00:00Z"}};
    auto* subscription = pushSubscription(state);
    check(stack_.get(), "subscription");
    state.cryptoPayment = nlohmann::json{
        {"paymentId", "1"}, {"wallet", "UQ1"}, {"amount", 0.35}, {"currency", "TON"}, {"comment", "VESK-1"}};
    subscription->_applyState(state);
    check(stack_.get(), "crypto payment");
    stack_->pop();

    openJournalScreen(home_);
    auto* journal = qobject_cast<JournalScreen*>(topPage());
    ASSERT_NE(journal, nullptr);
    journal->setCoreLogShown(true);
    check(stack_.get(), "journal");
  }
  VeskDialog* shownDialog() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<VeskDialog*>(w); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
  }
};

}  // namespace vesk::testing
