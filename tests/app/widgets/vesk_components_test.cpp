// Behaviour of the small design components: labels, status pill, gradient button, text field, tokens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_page_header.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_section_label.h"
#include "app/widgets/vesk_status_pill.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_text_field.h"
#include "app/widgets/vesk_tokens.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

using Components = testing::ThemedWidgetTest;

// Upper-casing has to work for Cyrillic as well as Latin letters. The style is the theme's
// labelSmall in size, with its own weight, spacing and opacity.
TEST_F(Components, SectionLabelIsUpperCaseWithItsStyle) {
  VeskSectionLabel latin(QStringLiteral("Account"));
  VeskSectionLabel cyrillic(QStringLiteral("оформление"));
  VeskSectionLabel mixed(QStringLiteral("О приложении"));
  EXPECT_EQ(latin.text(), QStringLiteral("ACCOUNT"));
  EXPECT_EQ(cyrillic.text(), QStringLiteral("ОФОРМЛЕНИЕ"));
  EXPECT_EQ(mixed.text(), QStringLiteral("О ПРИЛОЖЕНИИ"));
  EXPECT_EQ(latin.contentsMargins(), QMargins(4, 2, 0, 6));
  const TextStyle s = latin.currentStyle();
  EXPECT_EQ(s.weight, 700);
  EXPECT_DOUBLE_EQ(s.letterSpacing, 1.1);
  EXPECT_EQ(s.size, currentTheme().text.labelSmall.size);
  EXPECT_NEAR(s.color.alphaF(), 0.85, 0.01);
  // The style colour is partly transparent, about 0.85, so rgb() is used on both sides to compare
  // the colour without its alpha.
  EXPECT_EQ(latin.palette().color(QPalette::WindowText).rgb(), QColor::fromRgba(0xFF0F172A).rgb());
}

TEST_F(Components, PageHeaderFollowsTheTheme) {
  VeskPageHeader header(QStringLiteral("Поддержка"));
  EXPECT_EQ(header.currentStyle().weight, 800);
  EXPECT_DOUBLE_EQ(header.currentStyle().letterSpacing, -0.4);
  EXPECT_EQ(header.palette().color(QPalette::WindowText), QColor::fromRgba(0xFF0F172A));
  ThemeController::instance().setThemeMode(ThemeMode::dark);
  // setThemeMode starts an animation, so the test jumps to its end; before that the palette would
  // hold a blend of both themes.
  ThemeController::instance().animator().seek(ThemeAnimator::kDurationMs);
  EXPECT_EQ(header.palette().color(QPalette::WindowText), QColor::fromRgba(0xFFF1F5F9));
}

TEST_F(Components, ThemedLabelInsideAButtonDrawsInItsOwnColour) {
  useDark();
  QPushButton button;
  auto* label = new ThemedLabel(QStringLiteral("7 дней"), [](const VeskTheme& t) { return t.text.titleSmall; }, &button);
  // A child widget takes its background role from its parent unless it sets one, so inside a
  // button its text would be drawn with ButtonText and not with WindowText. Asking for
  // foregroundRole() checks the colour that is really used for drawing.
  const QColor drawn = label->palette().color(label->foregroundRole());
  EXPECT_EQ(drawn, label->currentStyle().color);
  EXPECT_NE(drawn, button.palette().color(QPalette::ButtonText));
}

// One combination of theme and state with the colours it must give, written as 0xAARRGGBB. An
// active pill uses the same colour for dot and label in both themes; an inactive one takes two
// colours that depend on the theme.
struct PillCase {
  bool dark;
  bool active;
  quint32 dot;
  quint32 label;
};

class StatusPill : public testing::ThemedWidgetTest, public ::testing::WithParamInterface<PillCase> {};

TEST_P(StatusPill, Colours) {
  const PillCase& c = GetParam();
  // The theme is switched before the pill is built, so this checks the colours at construction,
  // not a later change of theme.
  if (c.dark) useDark();
  VeskStatusPill pill(c.active, QStringLiteral("В сети"));
  EXPECT_EQ(pill.dotColor(), QColor::fromRgba(c.dot));
  EXPECT_EQ(pill.labelColor(), QColor::fromRgba(c.label));
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusPill,
                         ::testing::Values(PillCase{true, false, 0xFF334155, 0xFFF1F5F9},
                                           PillCase{false, false, 0xFFCBD5E1, 0xFF0F172A},
                                           PillCase{true, true, 0xFF10B981, 0xFF10B981},
                                           PillCase{false, true, 0xFF10B981, 0xFF10B981}));

TEST_F(Components, StatusPillGlowsOnlyWhenActive) {
  // The glow reaches past the dot: a pixel just beside it is tinted only when active.
  auto besideDot = [](bool active) {
    // The pill is given its size hint because it is never shown and no layout sizes it; the
    // sampled pixel depends on that size.
    VeskStatusPill pill(active, QStringLiteral("x"));
    pill.resize(pill.sizeHint());
    QImage image(pill.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The flags leave out DrawWindowBackground, so the image stays transparent except where the
    // pill itself paints, and alpha alone tells whether the glow is there.
    pill.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(2, image.height() / 2);
  };
  EXPECT_GT(besideDot(true).alpha(), 0);
  EXPECT_EQ(besideDot(false).alpha(), 0);
}

// Paints a widget that need not be on screen into an image of its own size, so pixel positions in
// the tests are widget coordinates. Starting from transparent keeps leftover memory out of the
// comparisons of whole images.
QImage render(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image);
  return image;
}

TEST_F(Components, GradientButtonInLightKeepsItsLookWhateverTheCallerState) {
  int taps = 0;
  VeskGradientButton button([&] { ++taps; }, new VeskButtonLabel(QStringLiteral("Telegram")), 52);
  button.resize(300, 52);
  EXPECT_EQ(button.sizeHint().height(), 52);
  const QImage normal = render(button);
  // Brand gradient from the top-left to the bottom-right.
  const QColor left = normal.pixelColor(16, 26), right = normal.pixelColor(284, 26);
  // The samples lie 16 px in from the sides, so they are near the end colours and not equal to
  // them. For a gradient over the full 300 by 52 area the left one is about 7% along: blue goes
  // from 0xE5 to 0xED and has risen by less than 1. Red on the right is about 121 against 0x7C,
  // which is 124. The tolerance of 12 covers both.
  EXPECT_NEAR(left.blue(), 0xE5, 12);
  EXPECT_NEAR(right.red(), 0x7C, 12);
  EXPECT_EQ(qobject_cast<VeskButtonLabel*>(button.child())->color(), QColor(Qt::white));

  // The whole image is compared, so disabling the button must not change a single pixel, its label
  // included.
  button.setEnabled(false);
  EXPECT_EQ(render(button), normal);
  button.setEnabled(true);

  // A spinner as the child (the caller is busy) keeps the gradient and turns white.
  auto* spinner = new VeskProgressIndicator;
  // The spinner gets its white from the button when it becomes the child; nothing here sets a
  // colour on it.
  button.setChild(spinner);
  EXPECT_EQ(spinner->color(), QColor(Qt::white));
  const QImage busy = render(button);
  EXPECT_EQ(busy.pixelColor(16, 26), left);

  // The event goes to the button itself, at its centre. A total of one also shows that disabling
  // the button and swapping its child did not call the callback.
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

TEST_F(Components, GradientButtonInDarkIsTheFilledButton) {
  useDark();
  VeskGradientButton button([] {}, new VeskButtonLabel(QStringLiteral("Telegram")), 46);
  button.resize(300, 46);
  const QImage image = render(button);
  // The same colour near both ends means a flat fill, where the light theme has a gradient.
  EXPECT_EQ(image.pixelColor(16, 23), QColor::fromRgba(0xFF818CF8));
  EXPECT_EQ(image.pixelColor(284, 23), QColor::fromRgba(0xFF818CF8));
  EXPECT_EQ(qobject_cast<VeskButtonLabel*>(button.child())->color(), QColor::fromRgba(0xFFFFFFFF));
  // These margins are part of the dark variant's look, and the child is laid out within them.
  EXPECT_EQ(button.layout()->contentsMargins(), QMargins(16, 12, 16, 12));
}

TEST_F(Components, GradientButtonSwitchesVariantWithTheTheme) {
  VeskGradientButton button([] {}, new VeskButtonLabel(QStringLiteral("Go")), 46);
  button.resize(300, 46);
  // The button lives through the change of theme, so it must swap its variant in place; the test
  // above only covers one built in dark.
  EXPECT_NE(render(button).pixelColor(16, 23), QColor::fromRgba(0xFF818CF8));
  ThemeController::instance().setThemeMode(ThemeMode::dark);
  ThemeController::instance().animator().seek(ThemeAnimator::kDurationMs);
  EXPECT_EQ(render(button).pixelColor(16, 23), QColor::fromRgba(0xFF818CF8));
}

TEST_F(Components, TextFieldFloatsItsLabelOnFocusOrText) {
  QWidget window;
  auto* other = new QLineEdit(&window);
  auto* field = new VeskTextField(QStringLiteral("Электронная почта"), &window);
  field->move(0, 40);
  window.show();
  // Keyboard focus needs an active window, so without this the setFocus calls might produce no
  // focus events.
  QApplication::setActiveWindow(&window);
  other->setFocus();
  EXPECT_FALSE(field->isLabelFloating());
  field->lineEdit()->setFocus();
  // Focus can arrive only once the window system has activated the window, so it is awaited and
  // not checked at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasInputFocus(); }, 2000));
  EXPECT_TRUE(field->isLabelFloating());
  other->setFocus();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !field->hasInputFocus(); }, 2000));
  EXPECT_FALSE(field->isLabelFloating());
  field->setText(QStringLiteral("user@example.test"));
  // Focus is still on the other field, so it is the text alone that keeps the label up.
  EXPECT_TRUE(field->isLabelFloating());
}

TEST_F(Components, SurfaceShadowFollowsBrightness) {
  QWidget page;
  page.resize(200, 200);
  auto* surface = new VeskSurface(nullptr, {}, &page);
  // The card covers rows 40 to 119, so the pixel at (100, 128) lies nine rows below its last one,
  // in the middle of its width, where only the shadow can darken the page.
  surface->setGeometry(40, 40, 120, 80);
  page.setAutoFillBackground(true);
  // A white page makes lightness a direct measure of the shadow: 255 would mean that there is
  // none.
  page.setPalette(QPalette(Qt::white));
  page.show();
  // Below the card the light shadow is faint, the dark one strong.
  const int lightShade = page.grab().toImage().pixelColor(100, 128).lightness();
  // The palette set on the page by hand stays white, so the darker pixel comes from the stronger
  // shadow and not from a dark page.
  useDark();
  const int darkShade = page.grab().toImage().pixelColor(100, 128).lightness();
  EXPECT_LT(lightShade, 255);
  EXPECT_LT(darkShade, lightShade - 20);
}

// Light uses two layers, a wide one and a tight one, and dark a single stronger one. The alphas
// are compared with a tolerance because QColor doesn't store them as exact doubles.
TEST(VeskTokens, ShadowTokens) {
  const auto light = VeskTokens::cardShadowLight();
  ASSERT_EQ(light.size(), 2);
  // rgb() drops the alpha, which the next line checks by itself.
  EXPECT_EQ(light[0].color.rgb(), QColor::fromRgba(0xFF1E1B4B).rgb());
  EXPECT_NEAR(light[0].color.alphaF(), 0.06, 0.005);
  EXPECT_EQ(light[0].offset, QPointF(0, 12));
  EXPECT_EQ(light[0].blurRadius, 32);
  EXPECT_NEAR(light[1].color.alphaF(), 0.03, 0.005);
  EXPECT_EQ(light[1].offset, QPointF(0, 2));
  EXPECT_EQ(light[1].blurRadius, 8);
  const auto dark = VeskTokens::cardShadowDark();
  ASSERT_EQ(dark.size(), 1);
  EXPECT_NEAR(dark[0].color.alphaF(), 0.35, 0.005);
  EXPECT_EQ(dark[0].offset, QPointF(0, 10));
  EXPECT_EQ(dark[0].blurRadius, 24);
}

TEST(VeskTokens, ShadowsAreBlurredNotHardEdged) {
  QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  // An opaque black shadow without offset makes the alpha at each pixel a plain reading of the
  // blur, the same on all four sides.
  VeskTokens::paintShadows(p, QRectF(50, 50, 100, 100), 0, {{QColor(0, 0, 0, 255), {0, 0}, 20, 0}});
  p.end();
  // Strongest inside, fading smoothly across the edge, still present outside it.
  const int inside = image.pixelColor(100, 100).alpha();
  const int edge = image.pixelColor(50, 100).alpha();
  const int outside = image.pixelColor(40, 100).alpha();
  EXPECT_GT(inside, 240);
  // On a straight edge a symmetric blur takes half its weight from inside the shape, so alpha is
  // about 255 / 2, or 128. Ten pixels further out some must still be left, though less, while the
  // corner of the image is too far away for any.
  EXPECT_NEAR(edge, 128, 30);
  EXPECT_GT(outside, 10);
  EXPECT_LT(outside, edge);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(VeskTokens, BrandGradientRunsCornerToCorner) {
  const QLinearGradient g = VeskTokens::brandGradient(QRectF(10, 20, 100, 50));
  EXPECT_EQ(g.start(), QPointF(10, 20));
  // The end point is the rectangle's far corner: 10 + 100 = 110 and 20 + 50 = 70.
  EXPECT_EQ(g.finalStop(), QPointF(110, 70));
  ASSERT_EQ(g.stops().size(), 2);
  EXPECT_EQ(g.stops()[0].second, QColor::fromRgba(0xFF4F46E5));
  EXPECT_EQ(g.stops()[1].second, QColor::fromRgba(0xFF7C3AED));
  EXPECT_EQ(g.spread(), QGradient::PadSpread);
}

}  // namespace
}  // namespace vesk
