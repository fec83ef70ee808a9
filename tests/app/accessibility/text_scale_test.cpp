/*
 * Opens the home, settings and sign-in pages with the application font enlarged by half and checks
 * that no text is cut. SetUp installs the language and the large font around the base fixture's
 * own set-up, and TearDown puts both back, because font and language belong to the whole process.
 * The theme takes its scale from that font, so one test expects 1.5 and the other returns to the
 * saved font and expects 1.0.
 */
#include <QFont>
#include <QLabel>

#include "app/screens/login_screen.h"
#include "app/screens/settings_screen.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_page_header.h"
#include "app/foundation/ui_language.h"
#include "tests/app/translation/shown_texts.h"

namespace vesk {
namespace {

using testing::AccessibilityTest;

// The main screens with the application font at 150% of its size at start-up, in each interface language.
class TextScaleTest : public AccessibilityTest, public ::testing::WithParamInterface<UiLanguage> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installUiLanguage(GetParam()));
    AccessibilityTest::SetUp();
    font_ = QApplication::font();
    QFont large = font_;
    // A QFont is sized either in points or in pixels, and the getter of the unused unit gives -1.
    // So 10 pt becomes 15 pt, and a font sized at 16 px becomes 24 px.
    if (large.pointSizeF() > 0) {
      large.setPointSizeF(large.pointSizeF() * 1.5);
    } else {
      large.setPixelSize(large.pixelSize() * 3 / 2);
    }
    QApplication::setFont(large);
  }
  void TearDown() override {
    // Without this the next test would save the enlarged font as its start-up font and scale it
    // again.
    QApplication::setFont(font_);
    AccessibilityTest::TearDown();
    installUiLanguage(UiLanguage::russian);
  }
  static QStringList clippedTexts(QWidget* root) {
    // Lets pending resize and layout events run, so that the labels are measured at their final
    // sizes.
    QCoreApplication::processEvents();
    return testing::clippedTexts(root);
  }

  QFont font_;
};

TEST_P(TextScaleTest, NoTextOfTheMainScreensIsCut) {
  EXPECT_DOUBLE_EQ(ThemeController::instance().textScale(), 1.5);

  openSignedIn();
  showTab(0);
  QStringList clipped = clippedTexts(stack_.get());
  EXPECT_TRUE(clipped.isEmpty()) << "home:\n" << clipped.join(u'\n').toStdString();

  // Narrower: the long subtitles of the settings rows wrap.
  stack_->resize(620, 720);
  auto* settings = showTab(2)->currentBody();
  // The theme's text sizes took the scale: the page title is 150% of 22 px.
  auto* header = settings->findChild<VeskPageHeader*>();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->font().pixelSize(), 33);
  clipped = clippedTexts(settings);
  EXPECT_TRUE(clipped.isEmpty()) << "settings:\n" << clipped.join(u'\n').toStdString();
  auto* subtitle = settings->findChild<QWidget*>(QStringLiteral("settingsLeakGuard"))->findChild<QLabel*>(QStringLiteral("settingsTileSubtitle"));
  // An unwrapped subtitle could fit in one line height, so two or more show that the narrow window
  // did wrap it.
  EXPECT_GE(subtitle->height(), 2 * subtitle->fontMetrics().height()) << "wrapped";

  stack_->push(new LoginScreen({}, api(), storage_));
  clipped = clippedTexts(topPage());
  EXPECT_TRUE(clipped.isEmpty()) << "sign-in:\n" << clipped.join(u'\n').toStdString();
}

// Back to the designed sizes with the font.
TEST_P(TextScaleTest, TheScaleFollowsTheFont) {
  QApplication::setFont(font_);
  EXPECT_DOUBLE_EQ(ThemeController::instance().textScale(), 1.0);
  EXPECT_EQ(currentTheme().text.titleLarge.size, 22);
}

INSTANTIATE_TEST_SUITE_P(Languages, TextScaleTest, ::testing::Values(UiLanguage::russian, UiLanguage::english),
                         [](const auto& info) { return info.param == UiLanguage::russian ? "Russian" : "English"; });

}  // namespace
}  // namespace vesk
