#include "app/widgets/vesk_text_field.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"

namespace vesk {

namespace {
constexpr qreal kNotchGap = 4;
constexpr qreal kHelperGap = 4;
// Room above the box for the upper half of the floating label.
qreal labelHeadroom(const VeskTheme& t) { return std::ceil(t.text.bodySmall.size * t.text.bodySmall.height / 2); }
}  // namespace

VeskTextField::VeskTextField(const QString& label, QWidget* parent)
    : QWidget(parent), _label(label), _edit(new QLineEdit(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusProxy(_edit);
  setCursor(Qt::IBeamCursor);
  _edit->setFrame(false);
  _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  // The painted label names the edit for assistive technology; the error under it describes it.
  _edit->setAccessibleName(label);
  _edit->installEventFilter(this);
  _float.setDuration(150);
  _float.setEasingCurve(QEasingCurve::OutCubic);
  _float.setStartValue(0.0);
  _float.setEndValue(0.0);
  connect(&_float, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(_edit, &QLineEdit::textChanged, this, [this] { _updateFloat(); });
  _retheme();
  _updateFloat();
  _float.setCurrentTime(_float.duration());
  onThemeChanged(this, [this] { _retheme(); });
}

void VeskTextField::setErrorText(const QString& error) {
  _error = error;
  _edit->setAccessibleDescription(error);
  updateGeometry();
  update();
}

bool VeskTextField::isLabelFloating() const { return _focused || !_edit->text().isEmpty(); }

void VeskTextField::_updateFloat() {
  const qreal target = isLabelFloating() ? 1.0 : 0.0;
  if (_float.endValue().toReal() == target) return;
  const qreal from = _float.currentValue().isValid() ? _float.currentValue().toReal() : 1.0 - target;
  _float.stop();
  _float.setStartValue(from);
  _float.setEndValue(target);
  _float.start();
}

void VeskTextField::_retheme() {
  const VeskTheme& t = currentTheme();
  _edit->setFont(VeskFonts::font(t.text.bodyLarge));
  QPalette p = _edit->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Window, Qt::transparent);
  p.setColor(QPalette::Text, t.colors.onSurface);
  p.setColor(QPalette::PlaceholderText, withOpacity(t.colors.onSurfaceVariant, 0.6));
  p.setColor(QPalette::Highlight, withOpacity(t.colors.primary, 0.4));
  p.setColor(QPalette::HighlightedText, t.colors.onSurface);
  _edit->setPalette(p);
  _edit->setAutoFillBackground(false);
  updateGeometry();
  resizeEvent(nullptr);
  update();
}

qreal VeskTextField::_boxHeight() const {
  const VeskTheme& t = currentTheme();
  const auto& pad = t.input.contentPadding;
  return pad.top() + t.text.bodyLarge.size * t.text.bodyLarge.height + pad.bottom();
}

qreal VeskTextField::_boxTop() const { return labelHeadroom(currentTheme()); }

QSize VeskTextField::sizeHint() const {
  const VeskTheme& t = currentTheme();
  qreal h = _boxTop() + _boxHeight();
  if (!_error.isEmpty()) h += kHelperGap + t.text.bodySmall.size * t.text.bodySmall.height;
  return QSize(240, int(std::ceil(h)));
}

QSize VeskTextField::minimumSizeHint() const { return QSize(80, sizeHint().height()); }

void VeskTextField::resizeEvent(QResizeEvent*) {
  const VeskTheme& t = currentTheme();
  const auto& pad = t.input.contentPadding;
  const qreal lineHeight = t.text.bodyLarge.size * t.text.bodyLarge.height;
  _edit->setGeometry(QRectF(pad.left(), _boxTop() + pad.top(), width() - pad.left() - pad.right(), lineHeight).toRect());
}

void VeskTextField::mousePressEvent(QMouseEvent* event) {
  _edit->setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

bool VeskTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    _focused = event->type() == QEvent::FocusIn;
    _updateFloat();
    update();
  }
  return QWidget::eventFilter(watched, event);
}

void VeskTextField::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  const auto& in = t.input;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool hasError = !_error.isEmpty();
  const qreal borderWidth = _focused ? in.focusedBorderWidth : in.enabledBorderWidth;
  const QColor borderColor = hasError ? t.colors.error : _focused ? in.focusedBorder : in.enabledBorder;
  const QRectF box = QRectF(0, _boxTop(), width(), _boxHeight()).adjusted(borderWidth / 2, borderWidth / 2,
                                                                   -borderWidth / 2, -borderWidth / 2);
  QPainterPath path;
  path.addRoundedRect(box, in.radius, in.radius);
  p.fillPath(path, in.fill);

  // The label moves from the text line to the top border and shrinks from body large to body small.
  const qreal f = _float.currentValue().isValid() ? _float.currentValue().toReal() : 0.0;
  const TextStyle rest = t.text.bodyLarge;
  const TextStyle floating = t.text.bodySmall;
  const qreal size = rest.size + (floating.size - rest.size) * f;
  const QFont labelFont = VeskFonts::font(size, rest.weight);
  const QFontMetricsF fm(labelFont);
  const qreal restCenter = box.top() + in.contentPadding.top() + rest.size * rest.height / 2;
  const qreal centerY = restCenter + (box.top() - restCenter) * f;
  const qreal labelX = in.contentPadding.left() - (in.contentPadding.left() - 12 - kNotchGap) * f;
  const qreal maxLabelWidth = width() - labelX - in.contentPadding.right();
  const QString label = fm.elidedText(_label, Qt::ElideRight, maxLabelWidth);
  const qreal labelWidth = fm.horizontalAdvance(label);

  p.save();
  if (f > 0 && !label.isEmpty()) {
    // Cut the gap for the floating label out of the border.
    QPainterPath clip;
    clip.addRect(QRectF(rect()));
    QPainterPath notch;
    notch.addRect(QRectF(labelX - kNotchGap, box.top() - borderWidth - 1, (labelWidth + 2 * kNotchGap) * f,
                         borderWidth + 2));
    p.setClipPath(clip.subtracted(notch));
  }
  p.setPen(QPen(borderColor, borderWidth));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.restore();

  const bool showLabel = !label.isEmpty() && (f > 0 || _edit->text().isEmpty());
  if (showLabel) {
    QColor labelColor = withOpacity(t.colors.onSurfaceVariant, 0.7);
    if (hasError) {
      labelColor = t.colors.error;
    } else if (_focused) {
      labelColor = t.colors.primary;
    }
    p.setFont(labelFont);
    p.setPen(labelColor);
    p.drawText(QRectF(labelX, centerY - fm.height() / 2, maxLabelWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               label);
  }
  if (hasError) {
    p.setFont(VeskFonts::font(t.text.bodySmall));
    p.setPen(t.colors.error);
    p.drawText(QRectF(in.contentPadding.left(), _boxTop() + _boxHeight() + kHelperGap, width() - in.contentPadding.left(),
                      t.text.bodySmall.size * t.text.bodySmall.height),
               Qt::AlignLeft | Qt::AlignVCenter, _error);
  }
}

}  // namespace vesk
