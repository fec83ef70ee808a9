#include "app/widgets/vesk_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_ink.h"
#include "app/widgets/vesk_keyboard_focus.h"
#include "app/widgets/vesk_progress_indicator.h"

namespace vesk {

namespace {
// Text buttons keep the toolkit's defaults: 12 horizontal, 8 vertical, fully rounded.
constexpr QMarginsF kTextPadding(12, 8, 12, 8);
}  // namespace

VeskButton::VeskButton(Kind kind, const QString& text, char16_t icon, QWidget* parent)
    : QAbstractButton(parent),
      _kind(kind),
      _label(new VeskButtonLabel(text, icon)),
      _ink(new VeskInk(this)),
      _focus(new VeskKeyboardFocus(this)) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(_label, 0, Qt::AlignCenter);
  _retheme();
  onThemeChanged(this, [this] { _retheme(); });
}

void VeskButton::setDestructive(bool destructive) {
  _destructive = destructive;
  _retheme();
}

QString VeskButton::accessibleFallbackName() const { return _label->text(); }

void VeskButton::addAccessibleState(QAccessible::State& state) const {
  state.busy = findChild<VeskProgressIndicator*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

void VeskButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) _retheme();
  QAbstractButton::changeEvent(event);
}

void VeskButton::_retheme() {
  const VeskTheme& t = currentTheme();
  const auto& c = t.colors;
  QMarginsF pad = kTextPadding;
  TextStyle style = t.text.labelLarge;
  QColor fg = _destructive ? c.error : c.primary;
  switch (_kind) {
    case Kind::filled:
      pad = t.filledButton.padding;
      style = style.withWeight(t.filledButton.labelWeight).withLetterSpacing(t.filledButton.letterSpacing);
      fg = c.onPrimary;
      break;
    case Kind::outlined:
      pad = t.outlinedButton.padding;
      style = style.withWeight(t.outlinedButton.labelWeight).withLetterSpacing(t.outlinedButton.letterSpacing);
      break;
    case Kind::text:
      break;
  }
  if (!isEnabled()) fg = withOpacity(c.onSurface, 0.38);
  layout()->setContentsMargins(pad.toMargins());
  _label->setStyle(style.withColor(fg), 18);
  updateGeometry();
  update();
}

QSize VeskButton::sizeHint() const {
  const QSize inner = layout()->sizeHint();
  return QSize(std::max(inner.width(), 64), std::max(inner.height(), 40));
}

void VeskButton::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  const auto& c = t.colors;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF whole = QRectF(rect());
  const qreal radius = _kind == Kind::filled     ? t.filledButton.radius
                       : _kind == Kind::outlined ? t.outlinedButton.radius
                                                 : whole.height() / 2;
  // A filled shape makes room for the focus ring around it; outlines and text buttons take the ring on their edge.
  const QRectF box = (_kind == Kind::filled ? _focus->fillBox(whole) : whole).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal shapeRadius = _kind == Kind::filled ? _focus->fillRadius(radius) : radius;
  QPainterPath path;
  path.addRoundedRect(box, shapeRadius, shapeRadius);
  switch (_kind) {
    case Kind::filled:
      p.fillPath(path, isEnabled() ? c.primary : withOpacity(c.onSurface, 0.12));
      _ink->paint(p, path, c.onPrimary);
      break;
    case Kind::outlined:
      p.setPen(QPen(isEnabled() ? t.outlinedButton.border : withOpacity(c.onSurface, 0.12), 1));
      p.drawPath(path);
      _ink->paint(p, path, _destructive ? c.error : c.primary);
      break;
    case Kind::text:
      _ink->paint(p, path, _destructive ? c.error : c.primary);
      break;
  }
  _focus->paint(p, whole, radius);
}

}  // namespace vesk
