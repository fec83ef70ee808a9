#include "app/widgets/vesk_status_pill.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
TextStyle labelStyle(const VeskTheme& t) { return t.text.labelLarge.withWeight(600); }
}  // namespace

VeskStatusPill::VeskStatusPill(bool active, const QString& label, QWidget* parent)
    : QWidget(parent), _active(active), _label(label) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Painted text: screen readers (and tests) read it here.
  setAccessibleName(label);
  onThemeChanged(this, [this] {
    updateGeometry();
    update();
  });
}

void VeskStatusPill::setActive(bool active) {
  _active = active;
  update();
}

void VeskStatusPill::setLabel(const QString& label) {
  _label = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

QColor VeskStatusPill::dotColor() const {
  return _active ? QColor::fromRgba(kActiveColor) : currentTheme().colors.outline;
}

QColor VeskStatusPill::labelColor() const {
  return _active ? QColor::fromRgba(kActiveColor) : currentTheme().colors.onSurfaceVariant;
}

QSize VeskStatusPill::sizeHint() const {
  const TextStyle s = labelStyle(currentTheme());
  const QFontMetricsF fm(VeskFonts::font(s));
  // Room for the glow around the dot.
  return QSize(int(std::ceil(4 + kDot + kGap + fm.horizontalAdvance(_label) + 2)),
               int(std::ceil(std::max(s.size * s.height, fm.height()))));
}

void VeskStatusPill::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF dot(4, (height() - kDot) / 2.0, kDot, kDot);
  if (_active) {
    QColor glow = QColor::fromRgba(kActiveColor);
    glow.setAlphaF(0.45f);
    VeskTokens::paintShadows(p, dot, kDot / 2, {{glow, {0, 0}, 5, 1}});
  }
  p.setPen(Qt::NoPen);
  p.setBrush(dotColor());
  p.drawEllipse(dot);
  p.setFont(VeskFonts::font(labelStyle(t)));
  p.setPen(labelColor());
  p.drawText(QRectF(dot.right() + kGap, 0, width() - dot.right() - kGap, height()),
             Qt::AlignLeft | Qt::AlignVCenter, _label);
}

}  // namespace vesk
