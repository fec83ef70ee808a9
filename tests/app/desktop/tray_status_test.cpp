/*
 * Checks what the tray shows for a dashboard view and state, and how its pictures are drawn. One
 * test runs a table of states, built by two small helpers, through TrayStatus::of and compares the
 * picture, tool tip and toggle item of the result; no window is involved. The other renders the
 * four pictures at three sizes and inspects their pixels directly, so it needs no reference
 * images.
 */
#include "app/desktop/tray_status.h"

#include <gtest/gtest.h>

#include <QSet>

#include "app/desktop/tray_pictures.h"
#include "app/screens/home_dashboard_tab.h"

namespace vesk {
namespace {

using Picture = TrayStatus::Picture;
using View = HomeScreen::View;

// The token is set whatever the arguments. Without `config` the key stays unset, and the "signed
// out" and "no key" rows then use the same state; the view beside it is all that tells them apart.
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

// A cancelled connect is still in progress, so `connecting` stays true next to `cancelling`.
HomeScreen::State cancelling() {
  HomeScreen::State s = state(true, false, false);
  s.cancelling = true;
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
      {"signed out", View::landing, state(false, false, false, false), Picture::idle, "VeskVPN — Выкл.",
       "Подключиться", false},
      {"idle", View::signedIn, state(false, false, false), Picture::idle, "VeskVPN — Выкл.", "Подключиться",
       true},
      {"no key", View::signedIn, state(false, false, false, false), Picture::idle, "VeskVPN — Выкл.",
       "Подключиться", false},
      // A running connect can be cancelled, once.
      {"connecting", View::signedIn, state(true, false, false), Picture::connecting, "VeskVPN — Выкл.",
       "Отменить", true},
      {"cancelling", View::signedIn, cancelling(), Picture::connecting, "VeskVPN — Выкл.", "Отменить", false},
      {"connected", View::signedIn, state(false, true, false), Picture::connected, "VeskVPN — В сети",
       "Отключиться", true},
      {"disconnecting", View::signedIn, state(false, true, true), Picture::connecting, "VeskVPN — В сети",
       "Отключиться", false},
      {"failed", View::signedIn, state(false, false, false, true, QStringLiteral("Туннель не поднялся")),
       Picture::error, "VeskVPN — Выкл.", "Подключиться", true},
      {"connected after an old error", View::signedIn,
       state(false, true, false, true, QStringLiteral("старое")), Picture::connected, "VeskVPN — В сети",
       "Отключиться", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayStatus status = TrayStatus::of(c.view, c.state);
    EXPECT_EQ(status.picture, c.picture);
    EXPECT_EQ(status.toolTip, QString::fromUtf8(c.toolTip));
    EXPECT_EQ(status.toggleText, QString::fromUtf8(c.toggle));
    EXPECT_EQ(status.toggleEnabled, c.enabled);
    // The last two flags follow from the row's state instead of being listed. In "disconnecting"
    // the state is still connected, so the toggle means disconnect although it is disabled.
    EXPECT_EQ(status.toggleDisconnects, c.state.connected);
    EXPECT_EQ(status.toggleCancels, c.state.connecting && !c.state.connected);
  }
}

TEST(TrayPicturesTest, EachStateHasItsOwnShieldFillingTheSquareUnclipped) {
  const Picture pictures[] = {Picture::idle, Picture::connecting, Picture::connected, Picture::error};
  for (const int side : {16, 32, 64}) {
    // Holds the raw pixels of each picture; two identical pictures would collapse into one entry
    // and leave fewer than four.
    QSet<QByteArray> distinct;
    for (const Picture picture : pictures) {
      SCOPED_TRACE(testing::Message() << side << " px, picture " << int(picture));
      const QImage image = TrayPictures::image(picture, side);
      ASSERT_EQ(image.size(), QSize(side, side));
      // The rows the shield covers: most of the height, but never the outermost ones (no clipping).
      int top = side, bottom = -1;
      // Any pixel that is not fully transparent counts, soft edges included. A blank 16 px image
      // would keep top = 16 and bottom = -1, a height of -16, and fail the height check below.
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          if (qAlpha(image.pixel(x, y)) > 0) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
      // At 16 px the shield has to stay within rows 1 to 14 and span at least 16 * 8 / 10 = 12
      // rows; integer division makes that 25 rows at 32 px and 51 at 64 px.
      EXPECT_GE(top, 1);
      EXPECT_LE(bottom, side - 2);
      EXPECT_GE(bottom - top + 1, side * 8 / 10);
      distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(distinct.size(), 4);
  }
  for (const Picture picture : pictures) EXPECT_GE(TrayPictures::icon(picture).availableSizes().size(), 4);
  // Connected is the dashboard's green, filled; after an error the centre is cut out ("!").
  EXPECT_EQ(TrayPictures::image(Picture::connected, 32).pixelColor(16, 16).rgb(),
            QColor::fromRgba(HomeDashboardTab::kConnectedGreen).rgb());
  EXPECT_EQ(qAlpha(TrayPictures::image(Picture::error, 32).pixel(16, 12)), 0);
}

}  // namespace
}  // namespace vesk
