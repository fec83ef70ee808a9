#include "app/widgets/vesk_surface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_shadow_effect.h"

namespace vesk {

VeskSurface::VeskSurface(QWidget* child, QMargins insets, QWidget* parent)
    : QWidget(parent), _child(child), _shadow(new VeskShadowEffect(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(insets);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
  setGraphicsEffect(_shadow);
  _retheme();
  onThemeChanged(this, [this] { _retheme(); });
}

void VeskSurface::_retheme() {
  _shadow->setShadows(VeskTokens::cardShadow(currentTheme().brightness), kRadius);
  update();
}

void VeskSurface::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, kRadius, kRadius);
  p.fillPath(path, t.colors.surface);
  p.setPen(QPen(withOpacity(t.colors.outline, t.isDark() ? 0.12 : 0.08), 1));
  p.drawPath(path);
}

}  // namespace vesk
