// The companion as the library installs it on the root: the tray's "Журнал" brings up the journal page.
#include "app/desktop/desktop_companion.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <memory>

#include "app/desktop/desktop_tray.h"
#include "app/vesk_vpn_app.h"

namespace vesk {
namespace {

TEST(DesktopCompanionTest, TheTrayJournalItemOpensTheJournalPage) {
  // Signed out: the landing asks nothing of the backend, which is an unused loopback port.
  auto root = std::make_unique<VeskVpnApp>(
      ThemeMode::light, [](ThemeMode) -> QCoro::Task<void> { co_return; }, nullptr,
      VeskVpnApp::homeScreenBuilder(QStringLiteral("http://127.0.0.1:9")));
  root->resize(900, 700);
  root->show();
  DesktopTray* tray = installDesktopCompanion(root.get());
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(tray->journalAction()->isVisible());
  tray->journalAction()->trigger();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        auto* intro = root->findChild<QWidget*>(QStringLiteral("journalIntro"));
        return intro && intro->isVisible();
      },
      5000));
}

}  // namespace
}  // namespace vesk
