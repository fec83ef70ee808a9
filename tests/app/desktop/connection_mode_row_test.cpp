/*
 * Checks how the stored choice between tunnel and proxy meets the modes the host says it can
 * build. The fixture plays the host: messenger_ joins VpnService to host_, whose handler replies
 * with answer_, while the choice lives in a private settings file. A test sets answer_ and perhaps
 * a stored value first, then opens the row and looks at the mode shown, the note under it and the
 * file.
 */
#include "app/desktop/connection_mode_row.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/screens/settings_tile.h"
#include "app/services/vpn_service.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "tests/app/widgets/vesk_components_fixture.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using Modes = QList<ConnectionMode>;
constexpr auto tun = ConnectionMode::tun;
constexpr auto proxy = ConnectionMode::proxy;

// The row over a private settings file, with the host's "getConnectionModes" answered here.
class ConnectionModeRowTest : public testing::ThemedWidgetTest {
 protected:
  void SetUp() override {
    ThemedWidgetTest::SetUp();
    VpnService::setMessenger(&messenger_);
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      // answer_ is read at the time of the call, so a test can change it between calls. Left
      // empty, the reply is "not implemented", as from a host that does not know the method.
      if (call.methodName() != "getConnectionModes" || !answer_) return result->NotImplemented();
      result->Success(*answer_);
    });
  }
  void TearDown() override {
    // The messenger is a member of this fixture, so VpnService has to drop its pointer before the
    // fixture is destroyed.
    VpnService::setMessenger(nullptr);
    ThemedWidgetTest::TearDown();
  }
  QString settingsFile() const { return dir_.filePath(QStringLiteral("settings.ini")); }
  // The local QSettings writes the file when it is destroyed on return, so a row opened afterwards
  // finds the value.
  void store(const char* value) {
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(DesktopPreferences::kConnectionModeKey), QLatin1String(value));
  }
  QString stored() const {
    return QSettings(settingsFile(), QSettings::IniFormat)
        .value(QLatin1String(DesktopPreferences::kConnectionModeKey))
        .toString();
  }
  // Runs the query for the host's modes to its end before returning, so that tests see the row
  // after the answer. The size and show() give the selector the geometry that tap() clicks in.
  std::unique_ptr<ConnectionModeRow> openRow() {
    auto row = std::make_unique<ConnectionModeRow>(settingsFile());
    row->resize(600, 120);
    row->show();
    testing::runTask(row->_loadOffered());
    return row;
  }
  // Sends a real mouse click to the middle of a segment, so a disabled selector ignores it as it
  // would a user's. In these tests segment 0 is the tunnel and segment 1 the proxy.
  static void tap(ConnectionModeRow& row, int segment) {
    QTest::mouseClick(row.selector(), Qt::LeftButton, {}, row.selector()->segmentRect(segment).center());
  }

  QTemporaryDir dir_;
  // Declared before host_, which is built with its address.
  QueuedMessenger messenger_;
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  std::optional<EncodableValue> answer_;
};

TEST(ConnectionModesTest, AConnectionUsesTheChoiceOnlyWhenTheHostOffersIt) {
  // Each case is the stored choice, the modes offered and the mode used. A choice that is offered
  // wins; a stored tunnel with only the proxy offered gives the proxy; with nothing offered the
  // tunnel is used.
  const std::tuple<std::optional<ConnectionMode>, Modes, ConnectionMode> cases[] = {
      {std::nullopt, Modes{tun, proxy}, tun}, {proxy, Modes{tun, proxy}, proxy}, {tun, Modes{proxy}, proxy},
      {std::nullopt, Modes{proxy}, proxy},    {proxy, Modes{tun}, tun},            {proxy, Modes{}, tun},
  };
  for (const auto& [chosen, offered, used] : cases) EXPECT_EQ(ConnectionModes::effective(chosen, offered), used);
}

TEST_F(ConnectionModeRowTest, TheHostsModesAreReadInOrderAndAnOldHostBuildsTheTunnelOnly) {
  // Unknown names, repeats and values that are not strings are dropped, so the third list comes
  // down to the proxy alone. An answer that is not a list, or no such method, counts as the tunnel
  // only.
  const std::pair<std::optional<EncodableValue>, Modes> cases[] = {
      {EncodableValue(EncodableList{"proxy"}), Modes{proxy}},
      {EncodableValue(EncodableList{"tun", "proxy"}), Modes{tun, proxy}},
      {EncodableValue(EncodableList{"wireguard", "proxy", "proxy", 7}), Modes{proxy}},
      {EncodableValue("proxy"), Modes{tun}},
      {std::nullopt, Modes{tun}},
  };
  for (const auto& [answer, modes] : cases) {
    answer_ = answer;
    EXPECT_EQ(testing::runTask(VpnService::connectionModes()), modes);
  }
}

TEST_F(ConnectionModeRowTest, WithBothModesTheChoiceIsStoredForTheNextConnection) {
  answer_ = EncodableValue(EncodableList{"tun", "proxy"});
  auto row = openRow();
  // Nothing is stored in this test before the row opens, so the tunnel is the default.
  EXPECT_EQ(row->shown(), tun);
  EXPECT_TRUE(row->selector()->isEnabled());
  EXPECT_EQ(row->tile()->subtitle(), QString::fromUtf8(ConnectionModeRow::kTunNote));
  tap(*row, 1);
  EXPECT_EQ(row->shown(), proxy);
  EXPECT_EQ(stored(), QStringLiteral("proxy"));
  EXPECT_EQ(row->tile()->subtitle(), QString::fromUtf8(ConnectionModeRow::kProxyNote));
}

// Where the host builds only the system proxy, that is what the row shows and a connection uses, whatever
// was stored; the row says why there is no choice, and a tap changes nothing.
TEST_F(ConnectionModeRowTest, WithOnlyTheProxyTheRowTakesNoChoice) {
  answer_ = EncodableValue(EncodableList{"proxy"});
  // Has to be stored before openRow(), so that the row starts from a choice the host does not
  // offer.
  store("tun");
  auto row = openRow();
  EXPECT_EQ(row->shown(), proxy);
  EXPECT_FALSE(row->selector()->isEnabled());
  EXPECT_EQ(row->tile()->subtitle(), QString::fromUtf8(ConnectionModeRow::kOnlyProxyNote));
  tap(*row, 0);
  EXPECT_EQ(row->shown(), proxy);
  // The row shows the proxy but does not write it over the stored tunnel, so the user's choice
  // stays on file.
  EXPECT_EQ(stored(), QStringLiteral("tun"));
}

}  // namespace
}  // namespace vesk
