/*
 * Drives a NavigationStack through pushes, back clicks, pops and removals. A pushed page is shown
 * inside a PageFrame whose title bar mirrors the page's window title, while the root widget lies
 * below it without a frame and doesn't count towards the depth. Pages that leave the stack are
 * destroyed by it, which the tests watch through QPointer.
 */
#include "app/widgets/navigation_stack.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include "app/widgets/page_frame.h"
#include "app/widgets/vesk_icon_button.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

using NavigationStackTest = testing::ThemedWidgetTest;

QWidget* page(const QString& title) {
  auto* w = new QWidget;
  w->setWindowTitle(title);
  return w;
}

TEST_F(NavigationStackTest, PushShowsThePageUnderATitleBarAndBackClosesIt) {
  auto* root = new QLabel(QStringLiteral("root"));
  NavigationStack stack(root);
  stack.resize(800, 600);
  stack.show();
  EXPECT_EQ(stack.depth(), 0);
  EXPECT_EQ(stack.topPage(), root);
  // With only the root there is no frame, so callers must expect a null topFrame.
  EXPECT_EQ(stack.topFrame(), nullptr);

  // QPointer turns null when the page is deleted, so the test can watch its end without holding a
  // dangling pointer.
  QPointer<QWidget> first = page(QStringLiteral("Вход"));
  stack.push(first);
  ASSERT_EQ(stack.depth(), 1);
  EXPECT_EQ(stack.topPage(), first);
  EXPECT_EQ(NavigationStack::of(first), &stack);
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(root->isVisible());
  PageFrame* frame = stack.topFrame();
  EXPECT_EQ(frame->title(), QStringLiteral("Вход"));
  EXPECT_EQ(frame->backButton()->icon(), char16_t(0xe5c4));

  // The bar follows the page's title.
  first->setWindowTitle(QStringLiteral("Двухфакторный вход"));
  EXPECT_EQ(frame->title(), QStringLiteral("Двухфакторный вход"));

  QTest::mouseClick(frame->backButton(), Qt::LeftButton);
  EXPECT_EQ(stack.depth(), 0);
  EXPECT_EQ(stack.topPage(), root);
  EXPECT_TRUE(root->isVisible());
  // The page may outlive the click that closed it, so its deletion is awaited with the event loop
  // running.
  QTRY_VERIFY(first.isNull());
}

TEST_F(NavigationStackTest, RemoveTakesAPageFromAnyPositionAndPopNeverClosesTheRoot) {
  auto* root = new QLabel(QStringLiteral("root"));
  NavigationStack stack(root);
  stack.show();
  QPointer<QWidget> a = page(QStringLiteral("a"));
  QPointer<QWidget> b = page(QStringLiteral("b"));
  stack.push(a);
  stack.push(b);
  EXPECT_EQ(stack.depth(), 2);

  EXPECT_TRUE(stack.remove(a));
  EXPECT_EQ(stack.depth(), 1);
  EXPECT_EQ(stack.topPage(), b);
  // The page is already out of the stack, so a second removal reports false, as does removing the
  // root.
  EXPECT_FALSE(stack.remove(a));
  EXPECT_FALSE(stack.remove(root));

  stack.pop();
  // One page is left after the removal, so this second pop meets the bare root and must do
  // nothing.
  stack.pop();
  EXPECT_EQ(stack.depth(), 0);
  EXPECT_EQ(stack.topPage(), root);
  QTRY_VERIFY(a.isNull() && b.isNull());
  EXPECT_EQ(NavigationStack::of(root), &stack);
  // The lookup finds the stack that holds a widget; the stack itself is held by none.
  EXPECT_EQ(NavigationStack::of(&stack), nullptr);
}

}  // namespace
}  // namespace vesk
