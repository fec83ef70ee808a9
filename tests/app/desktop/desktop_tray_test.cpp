/*
 * Checks the tray's menu, messages and quitting against a home screen whose tunnel is played by
 * the fixture. makeTray joins a tray to that screen and records messages and quits, while calls_
 * lists the requests sent to the host, so a test can tell a stopped tunnel from a window that was
 * merely hidden. The tray works on the home screen and has to be destroyed before it, which is why
 * tray_ is reset ahead of stack_ throughout.
 */
#include "app/desktop/desktop_tray.h"

#include <QAction>
#include <QMenu>
#include <QSettings>

#include "app/desktop/desktop_preferences.h"
#include "app/screens/disconnect_button.h"
#include "app/widgets/vesk_gradient_button.h"
#include "tests/app/screens/home_connection_fixture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::kCoreExited;
using testing::runTask;

const QString kStillRunning = QStringLiteral("VeskVPN продолжает работать в области уведомлений");

// A signed-in home screen over the scripted tunnel channel, with a tray whose availability the test
// chooses (the offscreen platform has none), messages and quits recorded.
class DesktopTrayTest : public testing::HomeConnectionTest {
 protected:
  void TearDown() override {
    // The base fixture takes down the home screen that the tray refers to, so the tray goes first.
    tray_.reset();
    HomeConnectionTest::TearDown();
  }

  DesktopTray* makeTray(bool trayAvailable = true) {
    DesktopTray::Options options;
    options.trayAvailable = trayAvailable;
    options.settingsFile = settingsFile();
    // Counts a quit instead of ending the test program. It also notes whether stopVpn had been
    // sent by that moment, which gives the order of the two and not just their number.
    options.quit = [this] {
      ++quits_;
      stopBeforeQuit_ = std::count(calls_.begin(), calls_.end(), "stopVpn") > 0;
    };
    tray_ = std::make_unique<DesktopTray>(home_, home_, std::move(options));
    QObject::connect(tray_.get(), &DesktopTray::messageShown,
                     [this](const QString& title, const QString& text) {
                       messages_.push_back({title, text});
                     });
    return tray_.get();
  }
  QString settingsFile() const { return dir_.filePath(QStringLiteral("settings.ini")); }
  // Counts since calls_ was last cleared, so a test that loops over cases has to clear it between
  // them.
  int stops() const { return int(std::count(calls_.begin(), calls_.end(), "stopVpn")); }

  std::unique_ptr<DesktopTray> tray_;
  std::vector<std::pair<QString, QString>> messages_;
  int quits_ = 0;
  bool stopBeforeQuit_ = false;
};

TEST_F(DesktopTrayTest, TheMenuItemMatchesTheDashboardButtonInEveryState) {
  open();
  DesktopTray* tray = makeTray();
  QAction* toggle = tray->toggleAction();
  // Signed in is not known yet, then the landing view would follow: nothing to connect.
  EXPECT_EQ(toggle->text(), QStringLiteral("Подключиться"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return home_->view() == HomeScreen::View::signedIn; }, 5000));

  auto* connect = find<VeskGradientButton>(home_, "dashboardConnect");
  auto* disconnect = find<DisconnectButton>(home_, "dashboardDisconnect");
  ASSERT_TRUE(connect && disconnect);
  EXPECT_EQ(toggle->text(), QStringLiteral("Подключиться"));
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_FALSE(connect->isHidden());

  // The task runs up to its first wait as soon as it is called, so the connecting state can be
  // checked here before runTask lets it finish.
  auto connecting = home_->_connectVpn();
  // While it connects the item cancels, as the dashboard's "Отменить" does.
  EXPECT_EQ(toggle->text(), QStringLiteral("Отменить"));
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_TRUE(spinning(connect));
  EXPECT_EQ(tray->status().picture, TrayStatus::Picture::connecting);
  runTask(std::move(connecting));

  EXPECT_EQ(toggle->text(), QStringLiteral("Отключиться"));
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_FALSE(disconnect->isHidden());
  EXPECT_TRUE(disconnect->isEnabled());
  EXPECT_EQ(tray->status().toolTip, QStringLiteral("VeskVPN — В сети"));

  // Held in the same way: until the stop is answered, the menu item and the dashboard button are
  // both disabled, so a second disconnect cannot be asked for.
  auto disconnecting = home_->_disconnectVpn();
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_FALSE(disconnect->isEnabled());
  runTask(std::move(disconnecting));
  EXPECT_EQ(toggle->text(), QStringLiteral("Подключиться"));
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_EQ(tray->status().toolTip, QStringLiteral("VeskVPN — Выкл."));

  // Signed out: the landing view has no button, the item is off.
  runTask(home_->_logout());
  ASSERT_EQ(home_->view(), HomeScreen::View::landing);
  EXPECT_EQ(toggle->text(), QStringLiteral("Подключиться"));
  EXPECT_FALSE(toggle->isEnabled());
}

TEST_F(DesktopTrayTest, TheMenuItemConnectsAndDisconnectsThroughTheDashboardsPath) {
  openSignedIn();
  DesktopTray* tray = makeTray();
  tray->toggleAction()->trigger();
  // trigger() returns while the connect is still under way, so the connected state has to be
  // waited for.
  EXPECT_TRUE(home_->state().connecting);
  ASSERT_TRUE(QTest::qWaitFor([&] { return home_->state().connected; }, 5000));
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "startVpn"), 1);

  tray->toggleAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home_->state().connected; }, 5000));
  EXPECT_EQ(stops(), 1);
  // A user's own disconnect is not announced.
  EXPECT_TRUE(messages_.empty());
}

TEST_F(DesktopTrayTest, TheJournalItemShowsOnlyWithItsActionAndRunsIt) {
  openSignedIn();
  DesktopTray* tray = makeTray();
  EXPECT_EQ(DesktopTray::instance(), tray);
  EXPECT_FALSE(tray->journalAction()->isVisible());
  int opened = 0;
  tray->setOnOpenJournal([&] { ++opened; });
  EXPECT_TRUE(tray->journalAction()->isVisible());
  tray->journalAction()->trigger();
  EXPECT_EQ(opened, 1);
  // An empty function takes the action away and hides the item again.
  tray->setOnOpenJournal({});
  EXPECT_FALSE(tray->journalAction()->isVisible());
  // The menu's list of actions includes hidden ones, so the journal item still appears in the
  // order although it was hidden just above.
  const QStringList order = [&] {
    QStringList texts;
    for (QAction* a : tray->menu()->actions())
      if (!a->isSeparator()) texts << a->text();
    return texts;
  }();
  EXPECT_EQ(order, (QStringList{QStringLiteral("Подключиться"), QStringLiteral("Журнал"),
                                QStringLiteral("Открыть VeskVPN"), QStringLiteral("Выход")}));
}

TEST_F(DesktopTrayTest, ClosingWhileConnectedHidesToTheTrayOnlyWithATrayAndTheSettingOn) {
  struct Case {
    const char* name;
    bool tray;
    std::optional<bool> setting;  // none: never chosen (on by default)
    bool connected;
    bool hides;
  };
  // The window hides only with a tray, the setting on or never chosen, and a running tunnel. Each
  // of the last three cases takes away one of these conditions.
  const Case cases[] = {
      {"default", true, std::nullopt, true, true}, {"setting on", true, true, true, true},
      {"setting off", true, false, true, false},   {"no tray", false, true, true, false},
      {"not connected", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one settings file. Without this the first case would leave the hint marked
    // as shown, and the second would get no message.
    QSettings(settingsFile(), QSettings::IniFormat)
        .remove(QLatin1String(DesktopPreferences::kTrayHintShownKey));
    if (c.setting) DesktopPreferences(settingsFile()).setCloseToTray(*c.setting);
    openSignedIn();
    if (c.connected) runTask(home_->_connectVpn());
    messages_.clear();
    makeTray(c.tray);

    // close() returns false when the window refuses to close, which is the case when it hides to
    // the tray. The window is out of sight either way, so only the return value tells the two
    // apart.
    EXPECT_EQ(stack_->close(), !c.hides);
    EXPECT_FALSE(stack_->isVisible());
    if (c.hides) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].second, kStillRunning);
      // The window comes back from the menu; the second close hides it without the message.
      tray_->openAction()->trigger();
      EXPECT_TRUE(stack_->isVisible());
      EXPECT_FALSE(stack_->close());
      EXPECT_EQ(messages_.size(), 1u);
      // The mark is in the settings file, so the hint stays away for a later tray too.
      EXPECT_TRUE(DesktopPreferences(settingsFile()).trayHintShown());
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    // A close that goes through ends the program: by Qt's last-window rule without a tray, asked for with
    // one.
    QCoreApplication::processEvents();
    // "setting off" and "not connected" ask for one quit each. "no tray" expects none, because
    // there the program's end is left to Qt.
    EXPECT_EQ(quits_, c.tray && !c.hides ? 1 : 0);
    quits_ = 0;
    // Closing never stops the tunnel by itself here: the host's teardown does when the program ends.
    EXPECT_EQ(stops(), 0);
    tray_.reset();
    stack_.reset();
    // Back to never chosen, so that a case without a setting of its own gets the default.
    QSettings(settingsFile(), QSettings::IniFormat)
        .remove(QLatin1String(DesktopPreferences::kCloseToTrayKey));
  }
}

TEST_F(DesktopTrayTest, TheMenuOrAClosedWindowCancelsARunningConnect) {
  struct Case {
    const char* name;
    bool trayAvailable;
    std::function<void(DesktopTray&)> cancel;
  };
  const std::vector<Case> cases{
      {"menu item", true, [](DesktopTray& tray) { tray.toggleAction()->trigger(); }},
      {"window closed, with a tray", true, [this](DesktopTray&) { stack_->close(); }},
      {"window closed, without a tray", false, [this](DesktopTray&) { stack_->close(); }},
  };
  // Start requests are kept in heldStarts_ unanswered, so the connect stays under way until the
  // test replies to it.
  holdStarts_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tray_.reset();
    stack_.reset();
    // Cleared after the previous tray and screen are gone, so that stops() counts this case alone.
    calls_.clear();
    heldStarts_.clear();
    openSignedIn();
    DesktopTray* tray = makeTray(c.trayAvailable);
    auto connecting = home_->_connectVpn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldStarts_.size() == 1; }, 5000));
    c.cancel(*tray);
    // The stop is sent while the start is still unanswered, so the cancel does not wait for the
    // connect to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops() == 1; }, 5000));
    EXPECT_TRUE(home_->state().cancelling);
    EXPECT_FALSE(tray->toggleAction()->isEnabled()) << "a cancel is asked for once";
    // Only now does the host report the start as cancelled. The connect then ends without a
    // connection and, as the last check shows, without a second stop.
    heldStarts_[0]->Success(testing::kCancelledStart);
    runTask(std::move(connecting));
    EXPECT_FALSE(home_->state().connecting);
    EXPECT_FALSE(home_->state().connected);
    EXPECT_EQ(stops(), 1);
  }
}

TEST_F(DesktopTrayTest, ExitStopsARunningTunnelThenQuits) {
  openSignedIn();
  DesktopTray* tray = makeTray();
  tray->exitAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 1; }, 5000));
  // With no tunnel running, the exit item quits without sending a stop.
  EXPECT_EQ(stops(), 0);

  runTask(home_->_connectVpn());
  ASSERT_TRUE(home_->state().connected);
  tray->exitAction()->trigger();
  // The recorded quit does not end the process, so the same tray can be asked to exit again, this
  // time with a tunnel to stop first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits_ == 2; }, 5000));
  EXPECT_EQ(stops(), 1);
  EXPECT_TRUE(stopBeforeQuit_);
  EXPECT_FALSE(home_->state().connected);
  // On the way out a close goes through even while the setting would hide the window.
  EXPECT_TRUE(stack_->close());
  // While this tray exists, Qt's rule of quitting with the last window is off, or hiding the
  // window could end the program. The flag belongs to the whole process, and destroying the tray
  // turns it back on.
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
  tray_.reset();
  EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

TEST_F(DesktopTrayTest, DropsAndAutomaticReconnectsAreAnnouncedOnlyWithATray) {
  for (const bool trayAvailable : {true, false}) {
    SCOPED_TRACE(trayAvailable);
    messages_.clear();
    // The statistics answer reports that the core has exited, which makes the drop. The two start
    // answers are for the first connect and for the automatic reconnect.
    statsAnswers_ = {kCoreExited};
    startAnswers_ = {EncodableMap{{"connected", true}}, EncodableMap{{"connected", true}}};
    openSignedIn();
    home_->setReconnectPolicy({{20ms}, 1min});
    makeTray(trayAvailable);
    runTask(home_->_connectVpn());
    // Being connected is not enough to wait for, since it already holds after the first connect.
    // The second startVpn shows that the drop and the reconnect have both happened.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::count(calls_.begin(), calls_.end(), "startVpn") >= 2 && home_->state().connected; },
        5000));
    if (trayAvailable) {
      // Exactly two messages in this order, the drop with its reason and then the recovery; the
      // first connect is not announced.
      ASSERT_EQ(messages_.size(), 2u);
      EXPECT_EQ(messages_[0], std::make_pair(QStringLiteral("Соединение прервано"),
                                             QStringLiteral("xray завершился (код выхода 1).")));
      EXPECT_EQ(messages_[1].first, QStringLiteral("Соединение восстановлено"));
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    tray_.reset();
    stack_.reset();
    QTest::qWait(50);
    // Without this the starts of the first round would already satisfy the count of two in the
    // second round, before its own reconnect.
    calls_.clear();
  }
}

}  // namespace
}  // namespace vesk
