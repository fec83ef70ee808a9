/*
 * Checks the three desktop switches of the settings: start at login, connect at start and close to
 * tray. Some tests open the whole settings page, another builds the rows on their own with a known
 * program path. After a click the outcome is read from the tile's icon, from the settings file
 * and, for start at login, from the autostart entry itself. The private entry has to be installed
 * before a switch is clicked, or the click would change the autostart of the user running the
 * tests.
 */
#include "app/desktop/desktop_settings_rows.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/desktop/desktop_preferences.h"
#include "app/desktop/xdg_autostart.h"
#include "app/screens/settings_screen.h"
#include "app/screens/settings_tile.h"
#include "app/widgets/vesk_message_bar.h"
#include "tests/app/screens/auth_screen_fixture.h"

namespace vesk {
namespace {

// Only written into the entry and compared; the program is not started, so the path need not
// exist.
const QString kProgram = QStringLiteral("/opt/VeskVPN/veskvpn_app");

// The settings tab over the fixture's private store, with the process-wide autostart entry in a private
// folder.
class DesktopSettingsRowsTest : public testing::AuthScreenTest {
 protected:
  void SetUp() override {
    AuthScreenTest::SetUp();
    ASSERT_TRUE(autostartDir_.isValid());
    AutostartEntry::setInstance(&autostart_);
  }
  void TearDown() override {
    // The process-wide pointer refers to a member of this fixture, so it is taken back before that
    // member is destroyed.
    AutostartEntry::setInstance(nullptr);
    AuthScreenTest::TearDown();
  }
  SettingsScreen* openSettings() {
    SettingsScreen::Inputs in;
    in.api = api();
    auto* screen = new SettingsScreen(std::move(in), storage_);
    stack_ = std::make_unique<NavigationStack>(screen);
    stack_->resize(900, 720);
    stack_->show();
    return screen;
  }
  // Makes a new reader over the settings file for each call, so the checks see what was stored and
  // not what a row remembers.
  DesktopPreferences preferences() const {
    return DesktopPreferences(dir_.filePath(QStringLiteral("settings.ini")));
  }
  // Judges the switch by the icon it shows, which is what the user goes by.
  static bool on(SettingsTile* tile) { return tile->trailingIcon() == SettingsTileTrailing::kToggleOnIcon; }

  QTemporaryDir autostartDir_;
  // Its path is taken from autostartDir_, so it has to be declared after it.
  XdgAutostart autostart_{autostartDir_.filePath(QStringLiteral("autostart"))};
};

TEST_F(DesktopSettingsRowsTest, TheSettingsTabShowsTheRowsWithTheirDefaults) {
  SettingsScreen* screen = openSettings();
  auto* startAtLogin = find<SettingsTile>(screen, "settingsStartAtLogin");
  auto* connectAtStart = find<SettingsTile>(screen, "settingsConnectAtStart");
  auto* closeToTray = find<SettingsTile>(screen, "settingsCloseToTray");
  ASSERT_TRUE(startAtLogin && connectAtStart && closeToTray);
#ifdef Q_OS_WIN
  EXPECT_EQ(startAtLogin->title(), QStringLiteral("Запускать при входе в Windows"));
#else
  EXPECT_EQ(startAtLogin->title(), QStringLiteral("Запускать при входе в систему"));
#endif
  EXPECT_EQ(connectAtStart->title(), QStringLiteral("Подключаться при запуске"));
  EXPECT_EQ(closeToTray->title(), QStringLiteral("Сворачивать в трей при закрытии"));
  // With nothing stored, the two start-up switches are off and closing to the tray is on.
  EXPECT_FALSE(on(startAtLogin));
  EXPECT_FALSE(on(connectAtStart));
  EXPECT_TRUE(on(closeToTray));
}

TEST_F(DesktopSettingsRowsTest, EachRowStoresItsChoiceAndStartAtLoginWritesAndRemovesTheEntry) {
  // Declared before both sets of rows, so it is destroyed after them.
  QWidget owner;
  auto* column = new QVBoxLayout(&owner);
  DesktopSettingsRows rows(&owner, dir_.filePath(QStringLiteral("settings.ini")), nullptr, kProgram);
  // The rows are only made by DesktopSettingsRows; the test lays them out in a visible window so
  // that clicks can reach them.
  for (QWidget* row : {rows.startAtLogin(), rows.connectAtStart(), rows.closeToTray()})
    column->addWidget(row);
  owner.show();

  click(rows.startAtLogin());
  EXPECT_TRUE(on(rows.startAtLogin()));
  EXPECT_TRUE(preferences().startAtLogin());
  // The switch must write the command for the path given to the rows, not for the test program
  // that is running.
  EXPECT_EQ(autostart_.command(), autostart_.commandFor(kProgram));
  click(rows.startAtLogin());
  EXPECT_FALSE(on(rows.startAtLogin()));
  EXPECT_FALSE(preferences().startAtLogin());
  // Switching off deletes the file as well as the stored choice; a file left behind would still
  // start the program at login.
  EXPECT_FALSE(QFile::exists(autostart_.filePath()));

  click(rows.connectAtStart());
  EXPECT_TRUE(on(rows.connectAtStart()));
  EXPECT_TRUE(preferences().connectAtStart());
  click(rows.closeToTray());
  EXPECT_FALSE(on(rows.closeToTray()));
  EXPECT_FALSE(preferences().closeToTray());

  // A new tab reads what was stored.
  DesktopSettingsRows again(&owner, dir_.filePath(QStringLiteral("settings.ini")), nullptr, kProgram);
  for (QWidget* row : {again.startAtLogin(), again.connectAtStart(), again.closeToTray()})
    column->addWidget(row);
  // Connect at start and close to tray were clicked once and have left their defaults, while start
  // at login was clicked twice and is off again.
  EXPECT_TRUE(on(again.connectAtStart()));
  EXPECT_FALSE(on(again.closeToTray()));
  EXPECT_FALSE(on(again.startAtLogin()));
}

TEST_F(DesktopSettingsRowsTest, AnEntryThatCannotBeWrittenLeavesTheRowOffWithAMessage) {
  // A plain file where the autostart folder should be makes writing the entry fail.
  QFile blocker(autostartDir_.filePath(QStringLiteral("autostart")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  SettingsScreen* screen = openSettings();
  auto* row = find<SettingsTile>(screen, "settingsStartAtLogin");
  ASSERT_NE(row, nullptr);
  click(row);
  // After the failure the icon and the stored choice both stay off, in line with the entry that
  // was not made.
  EXPECT_FALSE(on(row));
  EXPECT_FALSE(preferences().startAtLogin());
  auto* bar = VeskMessageBar::of(screen);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->currentText(), QStringLiteral("Не удалось изменить автозапуск"));
}

}  // namespace
}  // namespace vesk
