// The home screen and the user's routing choices: each connect reads them from the store, and a change
// while connected is noted once.
#include <QFile>
#include <QTest>

#include "app/desktop/desktop_preferences.h"
#include "app/desktop/routing_preferences.h"
#include "app/screens/settings_screen.h"
#include "app/screens/settings_tile.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "tests/app/screens/home_connection_fixture.h"

namespace vesk {
namespace {

using testing::runTask;

const QString kNote =
    QStringLiteral("Новые настройки маршрутов начнут действовать при следующем подключении.");

// The connection fixture with a host that offers both modes and keeps what each start was handed.
class HomeRoutingTest : public testing::HomeConnectionTest {
 protected:
  void SetUp() override {
    HomeConnectionTest::SetUp();
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      calls_.push_back(call.methodName());
      if (call.methodName() == "prepareVpn") return result->Success(EncodableValue("ready"));
      if (call.methodName() == "getConnectionModes") return result->Success(EncodableList{"tun", "proxy"});
      if (call.methodName() == "startVpn") {
        request_ = call.arguments();
        QFile file(QString::fromStdString(*request_.find("configPath")->getIf<std::string>()));
        document_ = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return result->Success(EncodableMap{{"connected", true}});
      }
      result->Success();
    });
  }

  RoutingPreferences preferences() const { return RoutingPreferences(storage_->settingsFile()); }
  bool leakGuardSent() const {
    const EncodableValue* value = request_.find("leakGuard");
    return value && *value == EncodableValue(true);
  }
  SettingsScreen* settingsTab() {
    home_->_selectTab(2);
    auto* screen = home_->findChild<SettingsScreen*>();
    EXPECT_NE(screen, nullptr);
    return screen;
  }
  // The notes the window's bar has shown or holds since `bar` was emptied.
  static int notes(VeskMessageBar* bar) {
    if (!bar) return 0;
    return int(bar->currentText() == kNote) + int(bar->queued());
  }
  void reconnect() {
    runTask(home_->_disconnectVpn());
    runTask(home_->_connectVpn());
    ASSERT_TRUE(home_->state().connected);
  }

  EncodableValue request_;
  QByteArray document_;
};

TEST_F(HomeRoutingTest, EachConnectReadsTheStoredChoices) {
  openSignedIn();
  // Nothing stored: the guard is on and nothing goes direct.
  runTask(home_->_connectVpn());
  ASSERT_TRUE(home_->state().connected);
  EXPECT_TRUE(leakGuardSent());
  EXPECT_FALSE(document_.contains("bank.example"));

  RoutingPreferences writer = preferences();
  writer.setLeakGuard(false);
  DirectDomainList sites;
  ASSERT_EQ(sites.add(QStringLiteral("bank.example")), std::nullopt);
  writer.setDirectDomains(sites);
  reconnect();
  EXPECT_FALSE(leakGuardSent());
  EXPECT_TRUE(document_.contains("bank.example"));
}

TEST_F(HomeRoutingTest, AChangeWhileConnectedIsNotedOncePerConnection) {
  openSignedIn();
  SettingsScreen* screen = settingsTab();
  auto* leakGuard = find<SettingsTile>(screen, "settingsLeakGuard");
  auto* russian = find<SettingsTile>(screen, "settingsDirectRussian");
  auto* selector = find<VeskSegmentedSelector>(screen, "settingsConnectionModeSelector");
  ASSERT_TRUE(leakGuard && russian && selector);
  QTRY_VERIFY(selector->isEnabled());

  // Disconnected: the next connect takes the change anyway, so nothing is said.
  click(leakGuard);
  EXPECT_FALSE(preferences().leakGuard());
  EXPECT_EQ(notes(VeskMessageBar::of(home_)), 0);

  runTask(home_->_connectVpn());
  ASSERT_TRUE(home_->state().connected);
  click(leakGuard);
  auto* bar = VeskMessageBar::of(home_);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->currentText(), kNote);
  EXPECT_EQ(bar->currentDuration(), HomeScreen::kMessageDuration);
  // Further changes in the same connection, a new mode included, add nothing.
  click(russian);
  QTest::mouseClick(selector, Qt::LeftButton, {}, selector->segmentRect(1).center());
  EXPECT_EQ(DesktopPreferences(storage_->settingsFile()).connectionMode(), ConnectionMode::proxy);
  EXPECT_EQ(notes(bar), 1);

  // The next connection notes its own first change; a changed mode counts too.
  QTest::mouseClick(selector, Qt::LeftButton, {}, selector->segmentRect(0).center());
  reconnect();
  bar->hideCurrent();
  ASSERT_EQ(notes(bar), 0);
  QTest::mouseClick(selector, Qt::LeftButton, {}, selector->segmentRect(1).center());
  EXPECT_EQ(notes(bar), 1);
}

}  // namespace
}  // namespace vesk
