#include "app/desktop/tray_pictures.h"

#include <QPainter>
#include <QPixmap>

#include "app/app_theme.h"
#include "app/screens/home_dashboard_tab.h"
#include "app/screens/shield_icon.h"

namespace vesk {

namespace {
// Reads on light and dark task bars alike.
constexpr QRgb kIdleGrey = 0xFF8A8F98;
constexpr int kSides[] = {16, 20, 24, 32, 48, 64};
}  // namespace

QImage TrayPictures::image(TrayStatus::Picture picture, int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const VeskTheme light = VeskVpnThemes::light();
  QColor color = QColor::fromRgba(kIdleGrey);
  bool filled = false;
  switch (picture) {
    case TrayStatus::Picture::idle:
      break;
    case TrayStatus::Picture::connecting:
      color = light.colors.primary;
      break;
    case TrayStatus::Picture::connected:
      color = QColor::fromRgba(HomeDashboardTab::kConnectedGreen);
      filled = true;
      break;
    case TrayStatus::Picture::error:
      color = light.colors.error;
      filled = true;
      break;
  }
  QPainter painter(&image);
  ShieldIcon::paint(painter, QPointF(side / 2.0, side / 2.0), side, filled, color);
  return image;
}

QIcon TrayPictures::icon(TrayStatus::Picture picture) {
  QIcon icon;
  for (const int side : kSides) icon.addPixmap(QPixmap::fromImage(image(picture, side)));
  return icon;
}

}  // namespace vesk
