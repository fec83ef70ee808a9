#include "app/widgets/vesk_message_bar.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_shadow_effect.h"

namespace vesk {

namespace {
// Floating bar insets from the window edges and padding around the text, as the toolkit's defaults.
constexpr int kMarginH = 15;
constexpr int kMarginBottom = 10;
constexpr qreal kPadH = 16;
constexpr qreal kPadV = 14;

// Elevation 4 as a two-layer shadow.
QList<VeskShadow> elevation4() {
  return {{QColor(0, 0, 0, 51), {0, 2}, 4, -1}, {QColor(0, 0, 0, 36), {0, 4}, 5, 0}};
}
}  // namespace

VeskMessageBar::VeskMessageBar(QWidget* host) : QWidget(host), _host(host), _shadow(new VeskShadowEffect(this)) {
  setObjectName(QStringLiteral("veskMessageBar"));
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &VeskMessageBar::hideCurrent);
  host->installEventFilter(this);
  setGraphicsEffect(_shadow);
  _shadow->setShadows(elevation4(), currentTheme().messageBar.radius);
  onThemeChanged(this, [this] {
    _shadow->setShadows(elevation4(), currentTheme().messageBar.radius);
    _place();
    update();
  });
  QWidget::hide();
}

VeskMessageBar* VeskMessageBar::of(QWidget* context) {
  if (!context) return nullptr;
  return context->window()->findChild<VeskMessageBar*>(QString(), Qt::FindDirectChildrenOnly);
}

VeskMessageBar* VeskMessageBar::show(QWidget* context, const QString& text, std::chrono::milliseconds duration) {
  if (!context) return nullptr;
  VeskMessageBar* bar = of(context);
  if (!bar) bar = new VeskMessageBar(context->window());
  bar->_enqueue({text, duration});
  return bar;
}

void VeskMessageBar::_enqueue(Message message) {
  _queue.append(std::move(message));
  if (!isVisible() && !_timer.isActive()) _showNext();
}

void VeskMessageBar::hideCurrent() {
  _timer.stop();
  _current = {};
  QWidget::hide();
  _showNext();
}

void VeskMessageBar::_showNext() {
  if (_queue.isEmpty()) return;
  _current = _queue.takeFirst();
  _place();
  raise();
  QWidget::show();
  QAccessibleEvent alert(this, QAccessible::Alert);
  announce(alert);
  _timer.start(_current.duration);
}

QSize VeskMessageBar::sizeHint() const {
  const VeskTheme& t = currentTheme();
  const qreal width = std::max(0, _host->width() - 2 * kMarginH);
  const QFontMetricsF fm(VeskFonts::font(t.text.bodyMedium));
  const QRectF text = fm.boundingRect(QRectF(0, 0, std::max<qreal>(1, width - 2 * kPadH), 10000),
                                      Qt::TextWordWrap, _current.text);
  const qreal lineHeight = t.text.bodyMedium.size * t.text.bodyMedium.height;
  return QSize(int(width), int(std::ceil(std::max(text.height(), lineHeight) + 2 * kPadV)));
}

void VeskMessageBar::_place() {
  const QSize size = sizeHint();
  setGeometry(kMarginH, _host->height() - kMarginBottom - size.height(), size.width(), size.height());
}

bool VeskMessageBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _host && event->type() == QEvent::Resize) _place();
  return QWidget::eventFilter(watched, event);
}

void VeskMessageBar::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), t.messageBar.radius, t.messageBar.radius);
  p.fillPath(path, t.colors.inverseSurface);
  p.setFont(VeskFonts::font(t.text.bodyMedium));
  p.setPen(t.colors.onInverseSurface);
  p.drawText(QRectF(rect()).adjusted(kPadH, kPadV, -kPadH, -kPadV), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
             _current.text);
}

}  // namespace vesk
