#include "app/desktop/tray_status.h"

#include <gtest/gtest.h>

#include <QSet>

#include "app/desktop/tray_pictures.h"
#include "app/screens/home_dashboard_tab.h"

namespace vesk {
namespace {

using Picture = TrayStatus::Picture;
using View = HomeScreen::View;

HomeScreen::State state(bool connecting, bool connected, bool disconnecting, bool config = true,
                        std::optional<QString> error = std::nullopt) {
  HomeScreen::State s;
  s.loading = false;
  s.token = QStringLiteral("tok");
  if (config) s.config = QStringLiteral("https://sub.example/c");
  s.connecting = connecting;
  s.connected = connected;
  s.disconnecting = disconnecting;
  s.error = std::move(error);
  return s;
}

TEST(TrayStatusTest, FollowsTheDashboardForEveryState) {
  struct Case {
    const char* name;
    View view;
    HomeScreen::State state;
    Picture picture;
    const char* toolTip;
    const char* toggle;
    bool enabled;
  };
  HomeScreen::State loading;
  const Case cases[] = {
      {"loading", View::loading, loading, Picture::idle, "VeskVPN — Выкл.", "Подключиться", false},
      {"signed out", View::landing, state(false, false, false, false), Picture::idle, "VeskVPN — Выкл.", "Подключиться", false},
      {"idle", View::signedIn, state(false, false, false), Picture::idle, "VeskVPN — Выкл.", "Подключиться", true},
      {"no key", View::signedIn, state(false, false, false, false), Picture::idle, "VeskVPN — Выкл.", "Подключиться", false},
      {"connecting", View::signedIn, state(true, false, false), Picture::connecting, "VeskVPN — Выкл.", "Подключиться", false},
      {"connected", View::signedIn, state(false, true, false), Picture::connected, "VeskVPN — В сети", "Отключиться", true},
      {"disconnecting", View::signedIn, state(false, true, true), Picture::connecting, "VeskVPN — В сети", "Отключиться", false},
      {"failed", View::signedIn, state(false, false, false, true, QStringLiteral("Туннель не поднялся")), Picture::error,
       "VeskVPN — Выкл.", "Подключиться", true},
      {"connected after an old error", View::signedIn, state(false, true, false, true, QStringLiteral("старое")),
       Picture::connected, "VeskVPN — В сети", "Отключиться", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayStatus status = TrayStatus::of(c.view, c.state);
    EXPECT_EQ(status.picture, c.picture);
    EXPECT_EQ(status.toolTip, QString::fromUtf8(c.toolTip));
    EXPECT_EQ(status.toggleText, QString::fromUtf8(c.toggle));
    EXPECT_EQ(status.toggleEnabled, c.enabled);
    EXPECT_EQ(status.toggleDisconnects, c.state.connected);
  }
}

TEST(TrayPicturesTest, EachStateHasItsOwnShieldAtEveryTraySize) {
  const Picture pictures[] = {Picture::idle, Picture::connecting, Picture::connected, Picture::error};
  QSet<QByteArray> distinct;
  for (const Picture picture : pictures) {
    const QImage image = TrayPictures::image(picture, 32);
    ASSERT_EQ(image.size(), QSize(32, 32));
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
    // Something is drawn, and it stays inside the square with a transparent border row.
    EXPECT_GT(opaque, 40) << int(picture);
    for (int x = 0; x < image.width(); ++x) EXPECT_EQ(qAlpha(image.pixel(x, 0)), 0);
    distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    EXPECT_GE(TrayPictures::icon(picture).availableSizes().size(), 4);
  }
  EXPECT_EQ(distinct.size(), 4);
  // Connected is the dashboard's green, filled: the centre carries it.
  EXPECT_EQ(TrayPictures::image(Picture::connected, 32).pixelColor(16, 16).rgb(),
            QColor::fromRgba(HomeDashboardTab::kConnectedGreen).rgb());
}

}  // namespace
}  // namespace vesk
