#include "app/screens/disconnect_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_ink.h"
#include "app/widgets/vesk_keyboard_focus.h"

namespace vesk {

DisconnectButton::DisconnectButton(const QString& text, qreal height, QWidget* parent)
    : QAbstractButton(parent),
      _height(height),
      _label(new VeskButtonLabel(text, kLinkOffGlyph)),
      _ink(new VeskInk(this)),
      _focus(new VeskKeyboardFocus(this)) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(_label, 0, Qt::AlignCenter);
  _retheme();
  onThemeChanged(this, [this] { _retheme(); });
}

void DisconnectButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) _retheme();
  QAbstractButton::changeEvent(event);
}

QString DisconnectButton::accessibleFallbackName() const { return _label->text(); }

QColor DisconnectButton::background() const {
  const auto& c = currentTheme().colors;
  return isEnabled() ? c.error : withOpacity(c.onSurface, 0.12);
}

void DisconnectButton::_retheme() {
  const VeskTheme& t = currentTheme();
  const auto& c = t.colors;
  const QMarginsF pad = t.filledButton.padding;
  layout()->setContentsMargins(int(pad.left()), 0, int(pad.right()), 0);
  const QColor fg = isEnabled() ? c.onError : withOpacity(c.onSurface, 0.38);
  _label->setStyle(t.text.labelLarge.withWeight(t.filledButton.labelWeight)
                       .withLetterSpacing(t.filledButton.letterSpacing)
                       .withColor(fg),
                   18);
  updateGeometry();
  update();
}

QSize DisconnectButton::sizeHint() const {
  const QSize inner = layout()->sizeHint();
  return QSize(inner.width(), std::max(int(std::ceil(_height)), inner.height()));
}

QSize DisconnectButton::minimumSizeHint() const {
  const QSize inner = layout()->minimumSize();
  return QSize(inner.width(), std::max(int(std::ceil(_height)), inner.height()));
}

void DisconnectButton::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal radius = _focus->fillRadius(t.filledButton.radius);
  QPainterPath path;
  path.addRoundedRect(_focus->fillBox(QRectF(rect())), radius, radius);
  p.fillPath(path, background());
  _ink->paint(p, path, t.colors.onError);
  _focus->paint(p, QRectF(rect()), t.filledButton.radius);
}

}  // namespace vesk
