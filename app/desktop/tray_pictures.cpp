#include "app/desktop/tray_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/screens/home_dashboard_tab.h"
#include "app/screens/shield_icon.h"
#include "app/theme/app_theme.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

namespace {
// Reads on light and dark task bars alike.
constexpr QRgb kIdleGrey = 0xFF8A8F98;
constexpr int kSides[] = {16, 20, 24, 32, 48, 64};
// Free rows kept above and below the shield, in pixels, so that nothing is clipped.
constexpr qreal kMargin = 1.5;

// The font size at which the shield glyph is `height` pixels tall.
qreal glyphSizeForHeight(qreal height) {
  constexpr qreal kProbeSize = 100;
  // Measured once: the glyph and its font do not change while the program runs.
  static const qreal probeHeight = [] {
    QPainterPath probe;
    probe.addText(0, 0, VeskFonts::iconFont(kProbeSize), VeskIcons::glyph(ShieldIcon::kShieldGlyph));
    return probe.boundingRect().height();
  }();
  return probeHeight > 0 ? kProbeSize * height / probeHeight : height;
}

// Marks that tell the states apart without their colours: a dot while connecting, "!" cut out after an error.
void paintDot(QPainter& p, int side, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(side / 2.0, side * 0.47), side * 0.12, side * 0.12);
}

void cutExclamation(QPainter& p, int side) {
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  const qreal width = side * 0.13;
  p.drawRoundedRect(QRectF(side / 2.0 - width / 2, side * 0.22, width, side * 0.34), width / 2, width / 2);
  p.drawEllipse(QPointF(side / 2.0, side * 0.68), width * 0.6, width * 0.6);
}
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
  ShieldIcon::paint(painter, QPointF(side / 2.0, side / 2.0), glyphSizeForHeight(side - 2 * kMargin), filled,
                    color);
  if (picture == TrayStatus::Picture::connecting) paintDot(painter, side, color);
  if (picture == TrayStatus::Picture::error) cutExclamation(painter, side);
  return image;
}

QIcon TrayPictures::icon(TrayStatus::Picture picture) {
  QIcon icon;
  for (const int side : kSides) icon.addPixmap(QPixmap::fromImage(image(picture, side)));
  return icon;
}

}  // namespace vesk
