/*
 * Checks the message bar that VeskMessageBar::show puts over a window. A call from any nested
 * widget ends up at the bar of its top-level window, and further calls queue behind the text being
 * shown.
 */
#include "app/widgets/vesk_message_bar.h"

#include <gtest/gtest.h>

#include <QTest>

#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using MessageBar = testing::ThemedWidgetTest;

TEST_F(MessageBar, FloatsAtTheBottomOfTheWindow) {
  QWidget window;
  window.resize(600, 400);
  auto* inner = new QWidget(&window);
  window.show();
  VeskMessageBar* bar = VeskMessageBar::show(inner, QStringLiteral("Привет"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->parentWidget(), &window);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->currentText(), QStringLiteral("Привет"));
  EXPECT_EQ(bar->currentDuration(), 4000ms);
  EXPECT_GT(bar->geometry().left(), 0);
  // QRect::bottom() is the last row inside the rectangle, so 399 would touch the window's edge;
  // staying under it means there is a gap.
  EXPECT_LT(bar->geometry().bottom(), 400 - 1);
  EXPECT_GT(bar->geometry().top(), 300);
  window.resize(800, 500);
  // In a window 100 px taller the bar must have moved down with the lower edge.
  EXPECT_GT(bar->geometry().top(), 400);
}

TEST_F(MessageBar, QueuesMessagesEachWithItsOwnDuration) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  VeskMessageBar* bar = VeskMessageBar::show(&window, QStringLiteral("first"), 30ms);
  VeskMessageBar::show(&window, QStringLiteral("second"), 10000ms);
  EXPECT_EQ(VeskMessageBar::of(&window), bar);
  EXPECT_EQ(bar->currentText(), QStringLiteral("first"));
  EXPECT_EQ(bar->queued(), 1);
  // The second text appears once the 30 ms of the first are over; the long limit only allows for a
  // slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->currentText() == QStringLiteral("second"); }, 5000));
  EXPECT_EQ(bar->currentDuration(), 10000ms);
  // The second message has 10 seconds, so it is this call that ends it, and with an empty queue
  // the bar hides.
  bar->hideCurrent();
  EXPECT_FALSE(bar->isVisible());
}

}  // namespace
}  // namespace vesk
