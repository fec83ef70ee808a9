// The root: a theme-mode change is saved first and then shown; the system's brightness is followed only
// in system mode; the system bar style tracks the effective brightness.
#include "app/vesk_vpn_app.h"

#include "app/foundation/app_error.h"
#include "app/startup/first_frame_gate.h"
#include "app/theme/platform_brightness.h"
#include "app/theme/system_chrome.h"
#include "app/widgets/theme_controller.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <vector>

namespace vesk {
namespace {

class VeskVpnAppTest : public ::testing::Test {
 protected:
  // A root over a brightness that the test switches, and a save that records or fails.
  std::unique_ptr<VeskVpnApp> makeApp(ThemeMode initial) {
    brightness_ = new PlatformBrightness([this] { return platform_; }, nullptr);
    auto app = std::make_unique<VeskVpnApp>(
        initial,
        [this](ThemeMode mode) -> QCoro::Task<void> {
          saves_.push_back({mode, app_ ? app_->themeMode() : mode});
          if (failSave_) throw AppError(QStringLiteral("disk full"));
          co_return;
        },
        brightness_, [](ThemeMode, std::function<void(ThemeMode)>) { return new QWidget; });
    brightness_->setParent(app.get());
    app_ = app.get();
    return app;
  }

  // The system switches between light and dark; Qt announces it with a theme change.
  void switchPlatform(Brightness b) {
    platform_ = b;
    QEvent change(QEvent::ThemeChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
  }

  static Brightness shownBrightness() { return ThemeController::instance().animator().target().brightness; }
  static QRgb navigationBarColor() { return *SystemChrome::latestStyle()->systemNavigationBarColor; }

  struct Save {
    ThemeMode mode;
    ThemeMode shownWhileSaving;
  };

  Brightness platform_ = Brightness::light;
  PlatformBrightness* brightness_ = nullptr;
  VeskVpnApp* app_ = nullptr;
  std::vector<Save> saves_;
  bool failSave_ = false;
};

struct StartCase {
  ThemeMode mode;
  Brightness platform;
  Brightness shown;
};

TEST_F(VeskVpnAppTest, StartsInTheSavedModeWithTheMatchingSystemBars) {
  const StartCase cases[] = {
      {ThemeMode::system, Brightness::light, Brightness::light},
      {ThemeMode::system, Brightness::dark, Brightness::dark},
      {ThemeMode::light, Brightness::dark, Brightness::light},
      {ThemeMode::dark, Brightness::light, Brightness::dark},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + static_cast<int>(c.platform));
    platform_ = c.platform;
    const auto app = makeApp(c.mode);
    EXPECT_EQ(app->themeMode(), c.mode);
    EXPECT_EQ(shownBrightness(), c.shown);
    EXPECT_FALSE(ThemeController::instance().animator().isRunning());  // no animation at start
    ASSERT_TRUE(SystemChrome::latestStyle());
    EXPECT_EQ(*SystemChrome::latestStyle(),
              (SystemUiOverlayStyle{c.shown == Brightness::dark ? 0xFF0C0C0Fu : 0xFFF0F0F3u, 0x00000000u}));
  }
}

TEST_F(VeskVpnAppTest, SavesTheNewModeThenShowsItAndReappliesTheSystemBars) {
  const auto app = makeApp(ThemeMode::system);
  const int requestsBefore = SystemChrome::requestCount();

  testing::runTask(app->_setThemeMode(ThemeMode::dark));

  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0].mode, ThemeMode::dark);
  EXPECT_EQ(saves_[0].shownWhileSaving, ThemeMode::system);  // saved before it is applied
  EXPECT_EQ(app->themeMode(), ThemeMode::dark);
  EXPECT_EQ(ThemeController::instance().themeMode(), ThemeMode::dark);
  EXPECT_EQ(shownBrightness(), Brightness::dark);
  EXPECT_TRUE(ThemeController::instance().animator().isRunning());  // the 200 ms change
  EXPECT_EQ(SystemChrome::requestCount(), requestsBefore + 1);
  EXPECT_EQ(navigationBarColor(), VeskVpnApp::kDarkNavigationBarColor);

  // The mode already shown: saved and applied again all the same.
  testing::runTask(app->_setThemeMode(ThemeMode::dark));
  EXPECT_EQ(saves_.size(), 2u);
  EXPECT_EQ(SystemChrome::requestCount(), requestsBefore + 2);

  // Back to system follows the platform's current answer, even if it changed meanwhile.
  platform_ = Brightness::dark;
  testing::runTask(app->_setThemeMode(ThemeMode::light));
  switchPlatform(Brightness::dark);
  testing::runTask(app->_setThemeMode(ThemeMode::system));
  EXPECT_EQ(shownBrightness(), Brightness::dark);
  EXPECT_EQ(navigationBarColor(), VeskVpnApp::kDarkNavigationBarColor);
}

TEST_F(VeskVpnAppTest, AFailedSaveChangesNothing) {
  const auto app = makeApp(ThemeMode::light);
  const int requestsBefore = SystemChrome::requestCount();
  failSave_ = true;

  EXPECT_THROW(testing::runTask(app->_setThemeMode(ThemeMode::dark)), AppError);

  EXPECT_EQ(app->themeMode(), ThemeMode::light);
  EXPECT_EQ(ThemeController::instance().themeMode(), ThemeMode::light);
  EXPECT_EQ(shownBrightness(), Brightness::light);
  EXPECT_EQ(SystemChrome::requestCount(), requestsBefore);
}

TEST_F(VeskVpnAppTest, FollowsTheSystemsBrightnessOnlyInSystemMode) {
  const auto app = makeApp(ThemeMode::system);
  int requests = SystemChrome::requestCount();

  switchPlatform(Brightness::dark);
  EXPECT_EQ(shownBrightness(), Brightness::dark);
  EXPECT_TRUE(ThemeController::instance().animator().isRunning());
  EXPECT_EQ(SystemChrome::requestCount(), ++requests);
  EXPECT_EQ(navigationBarColor(), VeskVpnApp::kDarkNavigationBarColor);

  // The same answer again is no change.
  switchPlatform(Brightness::dark);
  EXPECT_EQ(SystemChrome::requestCount(), requests);

  testing::runTask(app->_setThemeMode(ThemeMode::light));
  requests = SystemChrome::requestCount();
  switchPlatform(Brightness::light);
  switchPlatform(Brightness::dark);
  EXPECT_EQ(shownBrightness(), Brightness::light);
  EXPECT_EQ(SystemChrome::requestCount(), requests + 2);  // re-applied, unchanged
  EXPECT_EQ(navigationBarColor(), VeskVpnApp::kLightNavigationBarColor);
}

TEST_F(VeskVpnAppTest, ReportsItsFirstPaintOnce) {
  const auto app = makeApp(ThemeMode::system);
  int painted = 0;
  QObject::connect(app.get(), &VeskVpnApp::firstFramePainted, [&] { ++painted; });
  app->resize(640, 400);
  app->grab();
  app->grab();
  EXPECT_EQ(painted, 1);
  EXPECT_NE(app->home(), nullptr);
}

// Runs the event loop until `done` holds, for five seconds at most.
template <typename Done>
void pumpUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// An offscreen frame of a hidden window is painted but not shown; the first paint on screen is reported once.
TEST_F(VeskVpnAppTest, ReportsItsFirstPaintOnScreenOnce) {
  const auto app = makeApp(ThemeMode::system);
  int shown = 0;
  QObject::connect(app.get(), &VeskVpnApp::firstFrameShown, [&] { ++shown; });
  app->resize(640, 400);
  app->grab();
  EXPECT_EQ(shown, 0);
  app->show();
  pumpUntil([&] { return shown > 0; });
  app->repaint();
  EXPECT_EQ(shown, 1);
}

// The start-up gate opens after the first frame: with the first paint on screen when the host shows the
// window in answer to that frame, at once when the window stays hidden (a start in the tray).
TEST_F(VeskVpnAppTest, ReleasesTheStartUpGateAfterTheFirstFrame) {
  for (const bool startsHidden : {false, true}) {
    SCOPED_TRACE(startsHidden ? "hidden" : "shown");
    FirstFrameGate& gate = FirstFrameGate::instance();
    gate.hold(std::chrono::hours(1));
    const auto app = makeApp(ThemeMode::system);
    VeskVpnApp* root = app.get();
    // The host's answer to the first frame, queued as the engine queues its report.
    QObject::connect(root, &VeskVpnApp::firstFramePainted, root, [root, startsHidden] {
      if (!startsHidden) QMetaObject::invokeMethod(root, [root] { root->show(); }, Qt::QueuedConnection);
    });
    gate.releaseAfterFirstFrameOf(root);
    const QObject scope;
    int paintsOnScreen = 0;
    int paintsOnScreenWhenOpened = -1;
    QObject::connect(root, &VeskVpnApp::firstFrameShown, &scope, [&] { ++paintsOnScreen; });
    QObject::connect(&gate, &FirstFrameGate::opened, &scope, [&] { paintsOnScreenWhenOpened = paintsOnScreen; });

    root->resize(640, 400);
    root->grab();
    EXPECT_FALSE(gate.isOpen());
    pumpUntil([&] { return gate.isOpen(); });
    EXPECT_TRUE(gate.isOpen());
    EXPECT_EQ(paintsOnScreenWhenOpened, startsHidden ? 0 : 1);
  }
}

}  // namespace
}  // namespace vesk
