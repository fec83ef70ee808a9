#include "app/widgets/vesk_segmented_selector.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

namespace {
constexpr qreal kIconSize = 18;
constexpr qreal kIconGap = 8;
constexpr qreal kPadding = 12;
}  // namespace

VeskSegmentedSelector::VeskSegmentedSelector(QList<Segment> segments, int selected, QWidget* parent)
    : QWidget(parent), _segments(std::move(segments)), _selected(selected) {
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  onThemeChanged(this, [this] {
    updateGeometry();
    update();
  });
}

void VeskSegmentedSelector::setSelected(int index) {
  _selected = index;
  update();
}

QSize VeskSegmentedSelector::sizeHint() const {
  const VeskTheme& t = currentTheme();
  const QFontMetricsF fm(VeskFonts::font(t.text.labelLarge));
  qreal widest = 0;
  for (const auto& s : _segments) widest = std::max(widest, fm.horizontalAdvance(s.label) + kIconSize + kIconGap);
  return QSize(int(std::ceil((widest + 2 * kPadding) * std::max<qsizetype>(1, _segments.size()))),
               int(t.segmented.height));
}

QSize VeskSegmentedSelector::minimumSizeHint() const {
  return QSize(int(60 * _segments.size()), int(currentTheme().segmented.height));
}

QRect VeskSegmentedSelector::segmentRect(int index) const {
  if (_segments.isEmpty()) return {};
  const qreal w = qreal(width()) / qreal(_segments.size());
  return QRectF(index * w, 0, w, height()).toRect();
}

int VeskSegmentedSelector::_indexAt(const QPoint& pos) const {
  if (_segments.isEmpty() || !rect().contains(pos)) return -1;
  return std::min(int(_segments.size()) - 1, int(pos.x() * _segments.size() / std::max(1, width())));
}

void VeskSegmentedSelector::mouseMoveEvent(QMouseEvent* event) {
  const int i = _indexAt(event->position().toPoint());
  if (i != _hovered) {
    _hovered = i;
    update();
  }
}

void VeskSegmentedSelector::leaveEvent(QEvent*) {
  _hovered = -1;
  update();
}

void VeskSegmentedSelector::mouseReleaseEvent(QMouseEvent* event) {
  const int i = _indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && i >= 0 && i != _selected) emit segmentTapped(i);
}

void VeskSegmentedSelector::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  const auto& c = t.colors;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A selector that takes no choice shows its state faded.
  if (!isEnabled()) p.setOpacity(0.55);
  const qreal radius = t.segmented.radius;
  const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(outer, radius, radius);
  const qreal w = outer.width() / std::max<qsizetype>(1, _segments.size());
  const QFont font = VeskFonts::font(t.text.labelLarge);
  const QFontMetricsF fm(font);
  for (int i = 0; i < _segments.size(); ++i) {
    const QRectF seg(outer.left() + i * w, outer.top(), w, outer.height());
    QPainterPath segPath;
    segPath.addRect(seg);
    segPath = segPath.intersected(shape);
    const bool selected = i == _selected;
    if (selected) p.fillPath(segPath, c.secondaryContainer);
    if (i == _hovered) p.fillPath(segPath, withOpacity(selected ? c.onSecondaryContainer : c.onSurface, 0.08));
    const QColor fg = selected ? c.onSecondaryContainer : c.onSurface;
    const auto& s = _segments[i];
    const char16_t icon = selected ? VeskIcons::check : s.icon;
    const qreal iconPart = icon ? kIconSize + kIconGap : 0;
    const QString text = fm.elidedText(s.label, Qt::ElideRight, std::max<qreal>(0, seg.width() - 2 * kPadding - iconPart));
    const qreal content = iconPart + fm.horizontalAdvance(text);
    qreal x = seg.left() + std::max<qreal>(kPadding, (seg.width() - content) / 2);
    p.setPen(fg);
    if (icon) {
      p.setFont(VeskFonts::iconFont(kIconSize));
      p.drawText(QRectF(x, seg.center().y() - kIconSize / 2, kIconSize, kIconSize), Qt::AlignCenter,
                 VeskIcons::glyph(icon));
      x += iconPart;
    }
    p.setFont(font);
    p.drawText(QRectF(x, seg.top(), seg.right() - x, seg.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
  }
  p.setPen(QPen(c.outline, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  for (int i = 1; i < _segments.size(); ++i) {
    const qreal x = std::round(outer.left() + i * w) + 0.5;
    p.drawLine(QPointF(x, outer.top()), QPointF(x, outer.bottom()));
  }
}

}  // namespace vesk
