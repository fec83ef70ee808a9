/*
 * Checks the support page without starting a real browser: a RecordingOpener notes which links
 * were checked and which were opened, and can be told to refuse either step. The tests cover the
 * switch between narrow and wide layout, the look of the card, and the button that leads to the
 * support chat. A click is answered asynchronously, so the tests wait for an opened link or a
 * message bar before they check the rest.
 */
#include "app/screens/support_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "app/foundation/constants.h"
#include "app/services/diagnostic_log.h"
#include "app/services/link_opener.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_surface.h"
#include "tests/app/services/recording_link_opener.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::RecordingOpener;

using SupportScreenTest = testing::ThemedWidgetTest;

TEST_F(SupportScreenTest, LayoutSwitchesAboveEightHundredTwenty) {
  // Declared before the screen, which holds a pointer to it, so that it is destroyed after the
  // screen.
  RecordingOpener opener;
  SupportScreen screen(&opener);
  // 820 is still narrow and 821 is wide. Returning to narrow widths at the end checks that the
  // side panel goes away and the footer comes back.
  const struct {
    int width;
    bool wide;
  } cases[] = {{820, false}, {821, true}, {1280, true}, {700, false}, {820, false}};
  for (const auto& c : cases) {
    // Qt delivers the size of a hidden widget when it is shown, so the first pass needs show()
    // before the layout is read; for later passes show() changes nothing.
    screen.resize(c.width, 720);
    screen.show();
    EXPECT_EQ(screen.isWide(), c.wide) << c.width;
    // Side panel and footer exclude each other: each exists in one layout only, and is absent
    // rather than hidden in the other.
    EXPECT_EQ(screen.findChild<QWidget*>(QStringLiteral("supportSidePanel")) != nullptr, c.wide) << c.width;
    EXPECT_EQ(screen.findChild<QLabel*>(QStringLiteral("supportFooter")) != nullptr, !c.wide) << c.width;
    auto* card = screen.findChild<VeskSurface*>(QStringLiteral("supportCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_LE(card->width(), 440);
  }
  // Works because the last row is narrow; after a wide row there would be no footer to find.
  auto* footer = screen.findChild<QLabel*>(QStringLiteral("supportFooter"));
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->text(), QStringLiteral("Безопасное подключение. Вопросы — в Telegram."));
}

TEST_F(SupportScreenTest, CardShowsTheSupportHandle) {
  RecordingOpener opener;
  SupportScreen screen(&opener);
  auto* handle = screen.findChild<QLabel*>(QStringLiteral("supportHandle"));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->text(), VeskVpnLinks::supportTelegramSubtitle());
  // Compares with the active theme instead of a fixed colour, so a change of the palette does not
  // break the test.
  EXPECT_EQ(handle->palette().color(QPalette::WindowText), currentTheme().colors.primary);
  auto* button = screen.findChild<VeskGradientButton*>(QStringLiteral("supportTelegramButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->minimumButtonHeight(), 52);
}

TEST_F(SupportScreenTest, ButtonOpensTheSupportChat) {
  RecordingOpener opener;
  SupportScreen screen(&opener);
  screen.resize(1000, 700);
  screen.show();
  QTest::mouseClick(screen.findChild<VeskGradientButton*>(QStringLiteral("supportTelegramButton")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opener.opened.isEmpty(); }, 2000));
  EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(VeskVpnLinks::supportTelegramUrl())});
  // A link that opened must leave no message; the bar is reserved for failures.
  EXPECT_EQ(VeskMessageBar::of(&screen), nullptr);
}

// A link the system cannot open asks for the build setting; a browser that does not start says so.
TEST_F(SupportScreenTest, LinkThatDoesNotOpenGivesAMessage) {
  // The first row fails at the check, so nothing is opened. The second passes the check and fails
  // at the launch, so one attempt is recorded. The texts differ because the first points to a
  // build setting and the second to the browser.
  const struct {
    const char* what;
    bool openable;
    bool opens;
    qsizetype opened;
    const char* message;
  } cases[] = {
      {"cannot be opened", false, true, 0, "Укажите ссылку поддержки при сборке: VESK_SUPPORT"},
      {"browser did not open", true, false, 1, "Не удалось открыть Telegram в браузере"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new opener and screen for each row, so neither counts nor a message bar carry over.
    RecordingOpener opener;
    opener.openable = c.openable;
    opener.opens = c.opens;
    SupportScreen screen(&opener);
    screen.resize(700, 700);
    screen.show();
    QTest::mouseClick(screen.findChild<VeskGradientButton*>(QStringLiteral("supportTelegramButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return VeskMessageBar::of(&screen) != nullptr; }, 2000));
    EXPECT_EQ(opener.asked.size(), 1);
    EXPECT_EQ(opener.opened.size(), c.opened);
    VeskMessageBar* bar = VeskMessageBar::of(&screen);
    EXPECT_EQ(bar->currentText(), QString::fromUtf8(c.message));
    EXPECT_EQ(bar->currentDuration(), 4000ms);
  }
  // Reads the last log line, which comes from the last row. The row with the failed launch must
  // therefore stay at the end of the table.
  EXPECT_TRUE(DiagnosticLog::lines().last().endsWith(
      QStringLiteral("support.open: the browser did not open the support chat")));
}

}  // namespace
}  // namespace vesk
