#include "app/widgets/vesk_segmented_selector.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_keyboard_focus.h"
#include "app/widgets/vesk_segmented_selector_accessible.h"

namespace vesk {

namespace {
constexpr qreal kIconSize = 18;
constexpr qreal kIconGap = 8;
constexpr qreal kPadding = 12;
// Above and below the text when a large text size makes the selector taller than the theme's height.
constexpr qreal kPadV = 6;
}  // namespace

VeskSegmentedSelector::VeskSegmentedSelector(QList<Segment> segments, int selected, QWidget* parent)
    : QWidget(parent), _segments(std::move(segments)), _selected(selected), _focus(new VeskKeyboardFocus(this)) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  onThemeChanged(this, [this] {
    updateGeometry();
    update();
  });
}

void VeskSegmentedSelector::setSelected(int index) {
  if (index == _selected) return;
  const int previous = _selected;
  _selected = index;
  update();
  AccessibleSegmentedSelector::announceSelection(this, previous, index);
}

void VeskSegmentedSelector::choose(int index) {
  if (isEnabled() && index >= 0 && index < count() && index != _selected) emit segmentTapped(index);
}

QString VeskSegmentedSelector::accessibleFallbackName() const {
  QStringList labels;
  for (const auto& s : _segments) labels << s.label;
  return labels.join(QStringLiteral(" / "));
}

QAccessibleInterface* VeskSegmentedSelector::createAccessibleInterface(QWidget* self) {
  return new AccessibleSegmentedSelector(static_cast<VeskSegmentedSelector*>(self));
}

qreal VeskSegmentedSelector::_height() const {
  const VeskTheme& t = currentTheme();
  return std::max(t.segmented.height, QFontMetricsF(VeskFonts::font(t.text.labelLarge)).height() + 2 * kPadV);
}

QSize VeskSegmentedSelector::sizeHint() const {
  const VeskTheme& t = currentTheme();
  const QFontMetricsF fm(VeskFonts::font(t.text.labelLarge));
  qreal widest = 0;
  for (const auto& s : _segments) widest = std::max(widest, fm.horizontalAdvance(s.label) + kIconSize + kIconGap);
  return QSize(int(std::ceil((widest + 2 * kPadding) * std::max<qsizetype>(1, _segments.size()))),
               int(std::ceil(_height())));
}

QSize VeskSegmentedSelector::minimumSizeHint() const {
  return QSize(int(60 * _segments.size()), int(std::ceil(_height())));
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
  if (event->button() == Qt::LeftButton) choose(_indexAt(event->position().toPoint()));
}

void VeskSegmentedSelector::keyPressEvent(QKeyEvent* event) {
  // As a radio group: the arrows go round, Home and End go to the ends.
  const int n = count();
  int next = -1;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      next = n > 0 ? (_selected - 1 + n) % n : -1;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      next = n > 0 ? (_selected + 1) % n : -1;
      break;
    case Qt::Key_Home:
      next = 0;
      break;
    case Qt::Key_End:
      next = n - 1;
      break;
    default:
      break;
  }
  if (next < 0) {
    QWidget::keyPressEvent(event);
    return;
  }
  choose(next);
}

void VeskSegmentedSelector::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  AccessibleSegmentedSelector::announceFocus(this);
}

void VeskSegmentedSelector::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  const auto& c = t.colors;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A selector that takes no choice shows its state faded.
  if (!isEnabled()) p.setOpacity(0.55);
  const qreal radius = _focus->fillRadius(t.segmented.radius);
  const QRectF outer = _focus->fillBox(QRectF(rect())).adjusted(0.5, 0.5, -0.5, -0.5);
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
  _focus->paint(p, QRectF(rect()), t.segmented.radius);
}

}  // namespace vesk
