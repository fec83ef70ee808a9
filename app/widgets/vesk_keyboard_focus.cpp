#include "app/widgets/vesk_keyboard_focus.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

VeskKeyboardFocus::VeskKeyboardFocus(QWidget* control) : QObject(control), _control(control) {
  control->installEventFilter(this);
}

bool VeskKeyboardFocus::ringShown() const { return _control->hasFocus() && !_fromMouse; }

QRectF VeskKeyboardFocus::fillBox(const QRectF& box) const {
  return ringShown() ? box.adjusted(kInset, kInset, -kInset, -kInset) : box;
}

qreal VeskKeyboardFocus::fillRadius(qreal radius) const {
  return ringShown() ? std::max<qreal>(0, radius - kInset) : radius;
}

void VeskKeyboardFocus::paint(QPainter& painter, const QRectF& box, qreal radius) const {
  if (!ringShown()) return;
  const qreal half = kRingWidth / 2;
  const QRectF line = box.adjusted(half, half, -half, -half);
  const qreal r = std::clamp<qreal>(radius - half, 0, std::min(line.width(), line.height()) / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(VeskTokens::focusRing(currentTheme()), kRingWidth));
  painter.drawRoundedRect(line, r, r);
  painter.restore();
}

Qt::FocusReason VeskKeyboardFocus::reasonToRestore(const QWidget* previous) {
  const auto* focus = previous ? previous->findChild<VeskKeyboardFocus*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!focus) return Qt::OtherFocusReason;
  return focus->_fromMouse ? Qt::MouseFocusReason : Qt::TabFocusReason;
}

bool VeskKeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _control) return false;
  switch (event->type()) {
    case QEvent::FocusIn: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      // Coming back to the window keeps whatever the ring showed before.
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        _fromMouse = reason == Qt::MouseFocusReason;
      }
      _control->update();
      break;
    }
    case QEvent::FocusOut:
      _control->update();
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (_fromMouse) {
        _fromMouse = false;
        _control->update();
      }
      auto* button = qobject_cast<QAbstractButton*>(_control);
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      if (button && enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (!key->isAutoRepeat()) button->click();
        return true;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace vesk
