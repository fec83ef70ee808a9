#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <cmath>
#include <functional>
#include <iostream>

#include "app/screens/disconnect_button.h"
#include "app/screens/plan_tile.h"
#include "app/screens/settings_tile.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/top_nav_item.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_icon_button.h"
#include "app/widgets/vesk_keyboard_focus.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_tokens.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

// WCAG 2 relative luminance of an opaque colour, and the contrast ratio of two.
double luminance(const QColor& c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` painted over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

struct Theme {
  const char* name;
  VeskTheme theme;
};
const Theme kThemes[] = {{"light", VeskVpnThemes::light()}, {"dark", VeskVpnThemes::dark()}};

// The ring and the focused border of a text field against everything a control sits on, and the switch's
// parts against the card: at least 3:1 in both themes.
TEST(FocusRingContrast, AtLeastThreeToOneOnEverySurfaceInBothThemes) {
  for (const auto& [name, t] : kThemes) {
    const QColor ring = VeskTokens::focusRing(t);
    const QColor field = over(t.input.fill, t.colors.surface);
    const struct {
      const char* what;
      QColor fore, back;
    } pairs[] = {
        {"ring on the page", ring, t.pageBackground},
        {"ring on a card", ring, t.colors.surface},
        {"ring on the card colour", ring, t.card.color},
        {"ring on the app bar", ring, t.appBar.background},
        {"ring on a dialog", ring, t.dialog.background},
        {"focused field border on its fill", t.input.focusedBorder, field},
        {"focused field border on a card", t.input.focusedBorder, t.colors.surface},
        {"switch on, track on a card", t.colors.primary, t.colors.surface},
        {"switch off, outline on a card", over(withOpacity(t.colors.onSurfaceVariant, 0.55), t.colors.surface),
         t.colors.surface},
    };
    for (const auto& p : pairs) {
      const double ratio = contrast(p.fore, p.back);
      std::cout << "[contrast] " << name << ": " << p.what << " " << p.fore.name().toStdString() << " on "
                << p.back.name().toStdString() << " = " << QString::number(ratio, 'f', 2).toStdString() << ":1\n";
      EXPECT_GE(ratio, 3.0) << name << ": " << p.what;
    }
  }
  // The formula itself, on the known extremes.
  EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(contrast(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
}

// A control in a window of its own, with a button before it to take the focus elsewhere.
class FocusRingTest : public testing::ThemedWidgetTest {
 protected:
  struct Sample {
    QImage keyboard;  // focused by Tab
    QImage mouse;     // focused by a click
    QImage none;      // not focused
  };
  Sample sample(QWidget* control, QSize size) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* other = new VeskButton(VeskButton::Kind::text, QStringLiteral("x"));
    row->addWidget(other);
    row->addWidget(control);
    control->setFixedSize(size);
    window.show();
    QApplication::setActiveWindow(&window);
    Sample s;
    other->setFocus(Qt::TabFocusReason);
    s.none = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(control->hasFocus());
    s.keyboard = control->grab().toImage();
    other->setFocus(Qt::TabFocusReason);
    control->setFocus(Qt::MouseFocusReason);
    s.mouse = control->grab().toImage();
    return s;
  }
  static bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
  }
};

TEST_F(FocusRingTest, ShowsOnlyForKeyboardFocusOnEveryControlInBothThemes) {
  const struct {
    const char* name;
    std::function<QWidget*()> make;
    QSize size;
    int ringX;  // where the ring crosses the middle line
  } controls[] = {
      {"filled button", [] { return new VeskButton(VeskButton::Kind::filled, QStringLiteral("Войти")); }, {160, 48}, 1},
      {"outlined button", [] { return new VeskButton(VeskButton::Kind::outlined, QStringLiteral("Журнал")); }, {160, 48}, 1},
      {"text button", [] { return new VeskButton(VeskButton::Kind::text, QStringLiteral("Отмена")); }, {160, 40}, 1},
      {"gradient button", [] { return new VeskGradientButton({}, new VeskButtonLabel(QStringLiteral("Войти")), 52); },
       {200, 52}, 1},
      {"icon button", [] { return new VeskIconButton(0xe5c4, {}); }, {48, 48}, 3},
      {"nav item", [] { return new TopNavItem(0xe88a, QStringLiteral("Главная"), true, {}); }, {140, 38}, 1},
      {"settings switch row",
       [] { return new SettingsTile(0xe863, QStringLiteral("Т"), QStringLiteral("П"), [] {}, SettingsTileTrailing::toggle(true)); },
       {360, 56}, 1},
      {"plan", [] { return new PlanTile(QStringLiteral("7 дней"), QStringLiteral("99 ₽"), true); }, {300, 60}, 1},
      {"disconnect", [] { return new DisconnectButton(QStringLiteral("Отключиться"), 46); }, {240, 46}, 1},
      {"segmented selector",
       [] { return new VeskSegmentedSelector({{QStringLiteral("Авто")}, {QStringLiteral("Свет")}}, 0); }, {240, 36}, 1},
  };
  for (const auto& [themeName, theme] : kThemes) {
    ThemeController::instance().resetTo(theme.isDark() ? ThemeMode::dark : ThemeMode::light);
    const QColor ring = VeskTokens::focusRing(currentTheme());
    for (const auto& c : controls) {
      QWidget* control = c.make();
      const Sample s = sample(control, c.size);
      const QPoint at(c.ringX, c.size.height() / 2);
      EXPECT_TRUE(near(s.keyboard.pixelColor(at), ring))
          << themeName << " " << c.name << ": " << s.keyboard.pixelColor(at).name().toStdString();
      EXPECT_NE(s.keyboard, s.none) << themeName << " " << c.name;
      EXPECT_EQ(s.mouse, s.none) << themeName << " " << c.name << ": a click shows no ring";
    }
  }
}

TEST_F(FocusRingTest, AKeyAfterAClickShowsTheRing) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* other = new VeskButton(VeskButton::Kind::text, QStringLiteral("x"));
  auto* button = new VeskButton(VeskButton::Kind::outlined, QStringLiteral("Журнал"));
  row->addWidget(other);
  row->addWidget(button);
  window.show();
  QApplication::setActiveWindow(&window);
  other->setFocus(Qt::TabFocusReason);
  button->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(button->keyboardFocus()->ringShown());
  QTest::keyClick(button, Qt::Key_Shift);
  EXPECT_TRUE(button->keyboardFocus()->ringShown());
  button->clearFocus();
  EXPECT_FALSE(button->keyboardFocus()->ringShown());
}

// Focus that the program moves (a page opened, the window activated) shows the ring only while the user was
// last on the keyboard.
TEST_F(FocusRingTest, FocusMovedByTheProgramFollowsTheLastInput) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* other = new VeskButton(VeskButton::Kind::text, QStringLiteral("x"));
  auto* button = new VeskButton(VeskButton::Kind::outlined, QStringLiteral("Журнал"));
  row->addWidget(other);
  row->addWidget(button);
  window.show();
  QApplication::setActiveWindow(&window);
  QTest::mouseClick(other, Qt::LeftButton);
  button->setFocus(Qt::OtherFocusReason);
  EXPECT_FALSE(button->keyboardFocus()->ringShown());
  QTest::keyClick(other, Qt::Key_Shift);
  other->setFocus(Qt::OtherFocusReason);
  button->setFocus(Qt::OtherFocusReason);
  EXPECT_TRUE(button->keyboardFocus()->ringShown());
}

// The switch of a settings row: at least 36 x 20, drawn in the primary colour when on; the whole row is the
// target, by mouse anywhere on it and by Space or Enter once focused.
TEST_F(FocusRingTest, SettingsSwitchIsLargeAndTheWholeRowToggles) {
  int taps = 0;
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* tile = new SettingsTile(0xe863, QStringLiteral("Переподключаться автоматически"),
                                QStringLiteral("До трёх попыток"), [&] { ++taps; }, SettingsTileTrailing::toggle(true));
  row->addWidget(tile);
  window.resize(480, 80);
  window.show();
  QApplication::setActiveWindow(&window);

  const QRect knob = tile->switchRect();
  EXPECT_GE(knob.width(), 36);
  EXPECT_GE(knob.height(), 20);
  EXPECT_TRUE(tile->rect().contains(knob));
  const QImage on = tile->grab().toImage();
  EXPECT_TRUE(near(on.pixelColor(knob.left() + knob.height() / 2, knob.center().y()), currentTheme().colors.primary));
  tile->setTrailing(SettingsTileTrailing::toggle(false));
  EXPECT_NE(tile->grab().toImage(), on);

  EXPECT_TRUE(tile->focusPolicy() & Qt::TabFocus);
  QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(80, tile->height() / 2));  // on the title
  QTest::mouseClick(tile, Qt::LeftButton, {}, knob.center());
  tile->setFocus(Qt::TabFocusReason);
  QTest::keyClick(tile, Qt::Key_Space);
  QTest::keyClick(tile, Qt::Key_Return);
  EXPECT_EQ(taps, 4);
}

}  // namespace
}  // namespace vesk
