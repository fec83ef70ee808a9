#include "app/desktop/connection_mode_row.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/screens/settings_tile.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

class ConnectionModeRowTest : public testing::ThemedWidgetTest {
 protected:
  QString settingsFile() const { return dir_.filePath(QStringLiteral("settings.ini")); }
  void store(const char* value) {
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(DesktopPreferences::kConnectionModeKey), QLatin1String(value));
  }
  void tap(ConnectionModeRow& row, int segment) {
    row.resize(600, 120);
    row.show();
    QTest::mouseClick(row.selector(), Qt::LeftButton, {}, row.selector()->segmentRect(segment).center());
  }

  QTemporaryDir dir_;
};

// Stored choices as the next connection reads them: unknown or absent values give the system's default,
// and where the tunnel does not exist every choice is the system proxy.
TEST_F(ConnectionModeRowTest, StoredChoicesAndTheModeAConnectionUses) {
  const std::pair<const char*, ConnectionMode> cases[] = {
      {"", ConnectionModes::defaultMode()},
      {"socks", ConnectionModes::defaultMode()},
      {"tun", ConnectionMode::tun},
      {"proxy", ConnectionMode::proxy},
  };
  for (const auto& [stored, chosen] : cases) {
    SCOPED_TRACE(stored);
    store(stored);
    const DesktopPreferences preferences(settingsFile());
    EXPECT_EQ(preferences.connectionMode(), chosen);
    EXPECT_EQ(ConnectionModes::effective(preferences.connectionMode()),
              ConnectionModes::tunAvailable() ? chosen : ConnectionMode::proxy);
  }
}

TEST_F(ConnectionModeRowTest, TheRowShowsTheModeInUseAndTakesAChoiceOnlyWhereTheTunnelExists) {
  store("tun");
  ConnectionModeRow row(settingsFile());
  if (ConnectionModes::tunAvailable()) {
    EXPECT_EQ(row.shown(), ConnectionMode::tun);
    EXPECT_EQ(row.tile()->subtitle(), QString::fromUtf8(ConnectionModeRow::kTunNote));
    tap(row, 1);
    EXPECT_EQ(row.shown(), ConnectionMode::proxy);
    EXPECT_EQ(DesktopPreferences(settingsFile()).connectionMode(), ConnectionMode::proxy);
    EXPECT_EQ(row.tile()->subtitle(), QString::fromUtf8(ConnectionModeRow::kProxyNote));
  } else {
    // The system proxy is what a connection uses here, and the row says why there is no choice.
    EXPECT_EQ(row.shown(), ConnectionMode::proxy);
    EXPECT_FALSE(row.selector()->isEnabled());
    EXPECT_EQ(row.tile()->subtitle(), QString::fromUtf8(ConnectionModeRow::kOnlyProxyNote));
    tap(row, 0);
    EXPECT_EQ(row.shown(), ConnectionMode::proxy);
    QSettings settings(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QLatin1String(DesktopPreferences::kConnectionModeKey)).toString(), QStringLiteral("tun"));
  }
}

}  // namespace
}  // namespace vesk
