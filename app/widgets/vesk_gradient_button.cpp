#include "app/widgets/vesk_gradient_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_ink.h"
#include "app/widgets/vesk_keyboard_focus.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

VeskGradientButton::VeskGradientButton(std::function<void()> onPressed, QWidget* child, qreal height,
                                       QWidget* parent)
    : QAbstractButton(parent),
      _onPressed(std::move(onPressed)),
      _height(height),
      _ink(new VeskInk(this)),
      _focus(new VeskKeyboardFocus(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_onPressed) _onPressed();
  });
  setChild(child);
  onThemeChanged(this, [this] { _retheme(); });
}

void VeskGradientButton::setChild(QWidget* child) {
  auto* layout = static_cast<QHBoxLayout*>(this->layout());
  const bool wasBusy = isBusy();
  if (_child) {
    layout->removeWidget(_child);
    _child->deleteLater();
  }
  _child = child;
  if (_child) {
    _child->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(_child, 0, Qt::AlignCenter);
  }
  if (auto* label = qobject_cast<VeskButtonLabel*>(_child)) _labelText = label->text();
  _retheme();
  if (isBusy() != wasBusy) {
    QAccessible::State busy;
    busy.busy = true;
    announceStateChange(this, busy);
  }
}

bool VeskGradientButton::isBusy() const { return qobject_cast<VeskProgressIndicator*>(_child) != nullptr; }

QString VeskGradientButton::accessibleFallbackName() const {
  if (auto* label = qobject_cast<VeskButtonLabel*>(_child)) return label->text();
  return _labelText;
}

void VeskGradientButton::_retheme() {
  const VeskTheme& t = currentTheme();
  const bool dark = t.isDark();
  layout()->setContentsMargins(dark ? 16 : 14, 12, dark ? 16 : 14, 12);
  const QColor fg = dark ? t.colors.onPrimary : QColor(Qt::white);
  if (auto* label = qobject_cast<VeskButtonLabel*>(_child)) {
    const TextStyle style = dark ? t.text.labelLarge.withWeight(t.filledButton.labelWeight)
                                       .withLetterSpacing(t.filledButton.letterSpacing)
                                       .withColor(fg)
                                 : t.text.labelLarge.withSize(16).withWeight(700).withLetterSpacing(0.2).withColor(fg);
    label->setStyle(style, dark ? 18 : 22);
  } else if (auto* spinner = qobject_cast<VeskProgressIndicator*>(_child)) {
    spinner->setColor(fg);
  } else if (_child) {
    QPalette p = _child->palette();
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::Text, fg);
    p.setColor(QPalette::ButtonText, fg);
    _child->setPalette(p);
  }
  updateGeometry();
  update();
}

void VeskGradientButton::changeEvent(QEvent* event) {
  // Disabling must not grey out the child either.
  if (event->type() == QEvent::EnabledChange) _retheme();
  QAbstractButton::changeEvent(event);
}

QSize VeskGradientButton::sizeHint() const {
  const QSize inner = layout() ? layout()->sizeHint() : QSize();
  return QSize(inner.width(), std::max(int(std::ceil(_height)), inner.height()));
}

QSize VeskGradientButton::minimumSizeHint() const {
  const QSize inner = layout() ? layout()->minimumSize() : QSize();
  return QSize(inner.width(), std::max(int(std::ceil(_height)), inner.height()));
}

void VeskGradientButton::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = _focus->fillBox(QRectF(rect()));
  const qreal radius = _focus->fillRadius(kRadius);
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  if (t.isDark()) {
    p.fillPath(path, t.colors.primary);
    _ink->paint(p, path, t.colors.onPrimary);
  } else {
    p.fillPath(path, VeskTokens::brandGradient(box));
    _ink->paint(p, path, Qt::white);
  }
  _focus->paint(p, QRectF(rect()), kRadius);
}

}  // namespace vesk
