/*
 * Finds widgets by name or text, sends them synthetic mouse and key events, and reads back what is
 * on screen. Actions go through shown(), which waits for the widget and records a test failure if
 * it does not appear, so callers simply return on null. Waiting runs the event loop, which lets
 * the interface change between checks. Text lookups share collectTexts, so they agree on what
 * counts as visible text.
 */
#include "tests/road/road_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include "app/foundation/language_choice.h"

namespace vesk::testing {

namespace {
// Several widgets may share a name, for example on hidden pages, so hidden matches are skipped
// rather than ending the search. The root itself is not considered.
QWidget* firstVisible(const QWidget* root, const QString& name) {
  for (QWidget* w : root->findChildren<QWidget*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

// Covers descendants at every depth but not the root. Each widget adds at most one text; a button
// without text falls through to its accessible name, while an empty label adds nothing.
void collectTexts(const QWidget* root, QStringList& out) {
  for (const QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      if (!label->text().isEmpty()) out << label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty()) {
      out << button->text();
    } else if (!w->accessibleName().isEmpty()) {
      out << w->accessibleName();
    }
  }
}
}  // namespace

RoadDriver::RoadDriver(QWidget* window, QString shotsDir) : _window(window), _shotsDir(std::move(shotsDir)) {
  // Clears screenshots of an earlier run. The whole folder is deleted, so it must hold nothing
  // else.
  QDir(_shotsDir).removeRecursively();
  QDir().mkpath(_shotsDir);
}

void RoadDriver::useRussianInterface() {
  // The same names and default store as the client's QSettings().
  QCoreApplication::setOrganizationName(QStringLiteral("VeskVPN"));
  QCoreApplication::setApplicationName(QStringLiteral("VeskVPN"));
  // A default-constructed QSettings takes its location from the two names set above, so they must
  // come first.
  QSettings settings;
  settings.setValue(QLatin1String(LanguagePreference::kKey), QStringLiteral("ru"));
  settings.sync();
}

bool RoadDriver::waitFor(const std::function<bool()>& condition, int timeoutMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

QWidget* RoadDriver::shown(const QString& name, int timeoutMs) {
  QWidget* found = nullptr;
  // The lambda stores its last result, so `found` is still null after a time-out.
  waitFor([&] { return (found = firstVisible(_window, name)) != nullptr; }, timeoutMs);
  EXPECT_NE(found, nullptr) << "not on screen: " << name.toStdString() << "\nshown: "
                            << texts().join(QStringLiteral(" | ")).toStdString();
  return found;
}

bool RoadDriver::isShown(const QString& name) const { return firstVisible(_window, name) != nullptr; }

void RoadDriver::click(const QString& name) {
  QWidget* w = shown(name);
  if (!w) return;
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

bool RoadDriver::clickText(const QString& text, int timeoutMs) {
  QAbstractButton* target = nullptr;
  waitFor(
      [&] {
        // Top-level windows are listed anew on each attempt, so a dialog that opens during the
        // wait is found too.
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (!top->isVisible()) continue;
          for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
            if (!b->isVisible()) continue;
            QStringList inside;
            // Some buttons show their caption through child labels, so those texts are compared as
            // well.
            collectTexts(b, inside);
            if (b->text() == text || b->accessibleName() == text || inside.contains(text)) {
              target = b;
              return true;
            }
          }
        }
        return false;
      },
      timeoutMs);
  EXPECT_NE(target, nullptr) << "no button " << text.toStdString();
  if (!target) return false;
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
  return true;
}

void RoadDriver::type(const QString& name, const QString& text) {
  QWidget* field = shown(name);
  if (!field) return;
  auto* edit = qobject_cast<QLineEdit*>(field);
  // The named widget may be a container around the line edit.
  if (!edit) edit = field->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr) << name.toStdString();
  edit->setFocus(Qt::MouseFocusReason);
  edit->clear();
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(edit, char(c.unicode()));
    } else {
      // QTest maps only ASCII to keys; other letters arrive as text, as an input method delivers them.
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

QStringList RoadDriver::texts(const QWidget* in) const {
  QStringList out;
  collectTexts(in ? in : _window, out);
  return out;
}

bool RoadDriver::showsText(const QString& text, int timeoutMs, const QWidget* in) {
  // The text must equal one whole entry; a part of a longer label does not match.
  const bool ok = waitFor([&] { return texts(in).contains(text); }, timeoutMs);
  EXPECT_TRUE(ok) << "not shown: " << text.toStdString() << "\nshown: "
                  << texts(in).join(QStringLiteral(" | ")).toStdString();
  return ok;
}

QString RoadDriver::textOf(const QString& name) {
  QWidget* w = shown(name);
  if (!w) return {};
  if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  QStringList inside;
  // collectTexts leaves out the widget itself, so its own accessible name is added here.
  if (!w->accessibleName().isEmpty()) inside << w->accessibleName();
  collectTexts(w, inside);
  return inside.join(QStringLiteral(" | "));
}

void RoadDriver::shot(const QString& name) {
  // Lets pending events and repaints finish before the window is grabbed.
  QTest::qWait(100);
  // The counter is padded to two digits, so a first shot named "ready" becomes 01_ready.png and
  // files sort in the order taken.
  const QString path = QDir(_shotsDir).filePath(QStringLiteral("%1_%2.png").arg(++_shots, 2, 10, QChar(u'0')).arg(name));
  EXPECT_TRUE(_window->grab().save(path)) << path.toStdString();
}

}  // namespace vesk::testing
