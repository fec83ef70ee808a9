#include <QFont>
#include <QLabel>

#include "app/screens/login_screen.h"
#include "app/screens/settings_screen.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/top_nav_item.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_page_header.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_status_pill.h"
#include "app/widgets/vesk_text_field.h"
#include "tests/app/accessibility/accessibility_fixture.h"

namespace vesk {
namespace {

using testing::AccessibilityTest;

// The main screens with the application font at 150% of its size at start-up.
class TextScaleTest : public AccessibilityTest {
 protected:
  void SetUp() override {
    AccessibilityTest::SetUp();
    font_ = QApplication::font();
    QFont large = font_;
    if (large.pointSizeF() > 0) {
      large.setPointSizeF(large.pointSizeF() * 1.5);
    } else {
      large.setPixelSize(large.pixelSize() * 3 / 2);
    }
    QApplication::setFont(large);
  }
  void TearDown() override {
    QApplication::setFont(font_);
    AccessibilityTest::TearDown();
  }

  // Every visible text under `root` whose room is smaller than the text needs, one line each.
  static QStringList clippedTexts(QWidget* root) {
    QCoreApplication::processEvents();
    QStringList clipped;
    auto check = [&](const QWidget* w, bool fits, const QString& text) {
      if (!fits) {
        clipped << QStringLiteral("%1 \"%2\" in %3x%4").arg(testing::describe(w), text).arg(w->width()).arg(w->height());
      }
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QRect room = label->contentsRect();
        const QFontMetrics fm = label->fontMetrics();
        if (label->wordWrap()) {
          check(label, label->heightForWidth(label->width()) <= label->height() + 1, label->text());
        } else {
          check(label, fm.horizontalAdvance(label->text()) <= room.width() + 1 && fm.height() <= room.height() + 1,
                label->text());
        }
      } else if (auto* field = qobject_cast<VeskTextField*>(w)) {
        check(field, field->sizeHint().height() <= field->height() + 1, field->label());
        const QLineEdit* edit = field->lineEdit();
        check(field, edit->fontMetrics().height() <= edit->height() + 1, field->label());
      } else if (auto* text = qobject_cast<VeskButtonLabel*>(w)) {
        check(text, text->sizeHint().width() <= text->width() + 1 && text->sizeHint().height() <= text->height() + 1,
              text->text());
      } else if (qobject_cast<VeskStatusPill*>(w) || qobject_cast<TopNavItem*>(w) ||
                 qobject_cast<VeskSegmentedSelector*>(w)) {
        check(w, w->sizeHint().width() <= w->width() + 1 && w->sizeHint().height() <= w->height() + 1,
              w->accessibleName());
      }
    }
    return clipped;
  }

  QFont font_;
};

TEST_F(TextScaleTest, NoTextOfTheMainScreensIsCut) {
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
  EXPECT_GT(subtitle->height(), 2 * subtitle->fontMetrics().height()) << "wrapped";

  stack_->push(new LoginScreen({}, api(), storage_));
  clipped = clippedTexts(topPage());
  EXPECT_TRUE(clipped.isEmpty()) << "sign-in:\n" << clipped.join(u'\n').toStdString();
}

// Back to the designed sizes with the font.
TEST_F(TextScaleTest, TheScaleFollowsTheFont) {
  QApplication::setFont(font_);
  EXPECT_DOUBLE_EQ(ThemeController::instance().textScale(), 1.0);
  EXPECT_EQ(currentTheme().text.titleLarge.size, 22);
}

}  // namespace
}  // namespace vesk
