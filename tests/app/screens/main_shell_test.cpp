#include "app/screens/main_shell.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/screens/support_screen.h"
#include "app/widgets/top_nav_item.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

class MainShellTest : public testing::ThemedWidgetTest {
 protected:
  std::unique_ptr<MainShell> make(int index) {
    MainShell::Inputs in;
    in.selectedIndex = index;
    in.onTabSelected = [this](int i) { tapped.push_back(i); };
    in.homeTab = [this] {
      ++homeBuilds;
      return new QLabel(QStringLiteral("home"));
    };
    in.settingsTab = [this] {
      ++settingsBuilds;
      return new QLabel(QStringLiteral("settings"));
    };
    auto shell = std::make_unique<MainShell>(in);
    shell->resize(1000, 600);
    return shell;
  }

  static QString bodyText(const MainShell& shell) {
    if (qobject_cast<SupportScreen*>(shell.currentBody())) return QStringLiteral("support");
    auto* label = qobject_cast<QLabel*>(shell.currentBody());
    return label ? label->text() : QString();
  }

  std::vector<int> tapped;
  int homeBuilds = 0;
  int settingsBuilds = 0;
};

TEST_F(MainShellTest, IndexChoosesTheBody) {
  const std::pair<int, const char*> cases[] = {{0, "home"}, {1, "support"}, {2, "settings"}, {3, "settings"},
                                               {-1, "settings"}, {42, "settings"}};
  for (const auto& [index, expected] : cases) {
    auto shell = make(index);
    EXPECT_EQ(bodyText(*shell), QString::fromLatin1(expected)) << index;
    EXPECT_EQ(shell->bodies().size(), 1) << index;
  }
}

TEST_F(MainShellTest, ItemsLabelsAndSelection) {
  auto shell = make(1);
  const auto items = shell->navItems();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->label(), QStringLiteral("Главная"));
  EXPECT_EQ(items[1]->label(), QStringLiteral("Поддержка"));
  EXPECT_EQ(items[2]->label(), QStringLiteral("Настройки"));
  EXPECT_FALSE(items[0]->isSelected());
  EXPECT_TRUE(items[1]->isSelected());
  // The shell keeps no selection of its own: a tap only reports, also on the selected item.
  shell->show();
  QTest::mouseClick(items[2], Qt::LeftButton);
  QTest::mouseClick(items[1], Qt::LeftButton);
  EXPECT_EQ(tapped, (std::vector<int>{2, 1}));
  EXPECT_TRUE(items[1]->isSelected());
  EXPECT_EQ(bodyText(*shell), QStringLiteral("support"));
}

TEST_F(MainShellTest, SameIndexRebuildKeepsTheBodyAndItsState) {
  auto shell = make(0);
  QPointer<QWidget> body = shell->currentBody();
  body->setProperty("state", 7);
  shell->setSelectedIndex(0);
  shell->setSelectedIndex(0);
  EXPECT_EQ(shell->currentBody(), body.data());
  EXPECT_EQ(body->property("state").toInt(), 7);
  EXPECT_FALSE(shell->isTransitioning());
  EXPECT_EQ(homeBuilds, 1);
}

TEST_F(MainShellTest, ChangingIndexCrossFadesAndDisposesTheOldBody) {
  auto shell = make(0);
  shell->show();
  QPointer<QWidget> home = shell->currentBody();
  shell->setSelectedIndex(1);
  EXPECT_TRUE(shell->isTransitioning());
  // Both bodies stacked while the fade runs.
  EXPECT_EQ(shell->bodies().size(), 2);
  EXPECT_EQ(bodyText(*shell), QStringLiteral("support"));
  EXPECT_TRUE(home);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shell->isTransitioning(); }, 5000));
  EXPECT_FALSE(home);
  EXPECT_EQ(shell->bodies().size(), 1);
  EXPECT_EQ(shell->currentBody()->graphicsEffect(), nullptr);

  // Going back builds a fresh dashboard.
  shell->setSelectedIndex(0);
  shell->finishTransitions();
  EXPECT_EQ(homeBuilds, 2);
  EXPECT_EQ(bodyText(*shell), QStringLiteral("home"));
  EXPECT_EQ(shell->bodies().size(), 1);
}

TEST_F(MainShellTest, QuickSwitchesLeaveOnlyTheLastBody) {
  auto shell = make(0);
  shell->show();
  shell->setSelectedIndex(1);
  shell->setSelectedIndex(2);
  shell->setSelectedIndex(0);
  EXPECT_EQ(bodyText(*shell), QStringLiteral("home"));
  shell->finishTransitions();
  EXPECT_EQ(shell->bodies().size(), 1);
  EXPECT_EQ(bodyText(*shell), QStringLiteral("home"));
  EXPECT_EQ(settingsBuilds, 1);
}

TEST_F(MainShellTest, NarrowWindowScrollsTheItemsInsteadOfWrapping) {
  auto shell = make(0);
  shell->resize(300, 500);
  shell->show();
  QScrollBar* bar = shell->navScroller()->horizontalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  for (auto* item : shell->navItems()) EXPECT_EQ(item->size(), item->sizeHint());
  shell->resize(1000, 500);
  QTest::qWait(0);
  EXPECT_EQ(bar->maximum(), 0);
}

}  // namespace
}  // namespace vesk
