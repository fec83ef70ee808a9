#include "app/widgets/vesk_keyboard_focus.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {

// Whether the user last pressed a key rather than a mouse button, anywhere in the application.
class InputModality : public QObject {
 public:
  static bool keyboard() { return instance()._keyboard; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      _keyboard = true;
    } else if (event->type() == QEvent::MouseButtonPress) {
      _keyboard = false;
    }
    return false;
  }

 private:
  // Parented to the application object so it goes away with it; it sees every event on the way.
  InputModality() : QObject(QCoreApplication::instance()) { QCoreApplication::instance()->installEventFilter(this); }
  static InputModality& instance() {
    static InputModality* modality = new InputModality;
    return *modality;
  }

  bool _keyboard = false;
};

}  // namespace

VeskKeyboardFocus::VeskKeyboardFocus(QWidget* control) : QObject(control), _control(control) {
  // Watches the input from now on, before the first focus arrives.
  InputModality::keyboard();
  control->installEventFilter(this);
}

bool VeskKeyboardFocus::ringShown() const { return _control->hasFocus() && _byKeyboard; }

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
  return focus->_byKeyboard ? Qt::TabFocusReason : Qt::MouseFocusReason;
}

bool VeskKeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _control) return false;
  switch (event->type()) {
    case QEvent::FocusIn:
      switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
          _byKeyboard = true;
          break;
        case Qt::MouseFocusReason:
          _byKeyboard = false;
          break;
        default:
          _byKeyboard = InputModality::keyboard();
          break;
      }
      _control->update();
      break;
    case QEvent::FocusOut:
      _control->update();
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!_byKeyboard) {
        _byKeyboard = true;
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
