#include "app/screens/traffic_strip.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/screens/home_dashboard_tab.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char kReceived[] = QT_TRANSLATE_NOOP("TrafficStrip", "Принято");
constexpr char kSent[] = QT_TRANSLATE_NOOP("TrafficStrip", "Отправлено");
const QString kNoFigure = QStringLiteral("—");
constexpr char kNoFigures[] = QT_TRANSLATE_NOOP("TrafficStrip", "ядро не даёт счётчиков");
constexpr qreal kIconSize = 16;
constexpr qreal kTint = 0.07;
// Where the shadow may spread: mostly below, as the shadows fall.
constexpr QMarginsF kShadowRoom(6, 2, 6, 16);

QString translated(const char* text) { return QCoreApplication::translate("TrafficStrip", text); }
}  // namespace

TrafficStrip::TrafficStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dashboardTraffic"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kShadowRoom.toMargins() + QMargins(16, 14, 16, 14));
  row->setSpacing(14);
  row->addWidget(_half(true), 1);
  _divider = new QWidget;
  _divider->setFixedWidth(1);
  _divider->setAutoFillBackground(true);
  row->addWidget(_divider);
  row->addWidget(_half(false), 1);
  setStats(kNoTrafficStats);
  _retheme();
  onThemeChanged(this, [this] { _retheme(); });
}

QWidget* TrafficStrip::_half(bool received) {
  const Qt::Alignment side = received ? Qt::AlignLeft : Qt::AlignRight;
  auto* half = new QWidget;
  auto* col = new QVBoxLayout(half);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);

  auto* caption = new QHBoxLayout;
  caption->setSpacing(4);
  auto* icon = new ThemedLabel(VeskIcons::glyph(received ? kSouthWestGlyph : kNorthEastGlyph), [](const VeskTheme& t) {
    return TextStyle{kIconSize, 400, 0, 1.0, t.colors.primary};
  });
  icon->setFont(VeskFonts::iconFont(kIconSize));
  onThemeChanged(icon, [icon] { icon->setFont(VeskFonts::iconFont(kIconSize)); });
  auto* label = new ThemedLabel(translated(received ? kReceived : kSent), [](const VeskTheme& t) {
    return t.text.labelMedium.withWeight(600).withColor(withOpacity(t.colors.onSurfaceVariant, 0.75));
  });
  if (!received) caption->addStretch(1);
  caption->addWidget(icon);
  caption->addWidget(label);
  if (received) caption->addStretch(1);
  col->addLayout(caption);

  auto* packets = new ThemedLabel(QString(), [](const VeskTheme& t) { return t.text.titleLarge.withWeight(800); });
  packets->setAlignment(side | Qt::AlignVCenter);
  packets->setObjectName(received ? QStringLiteral("dashboardReceivedPackets") : QStringLiteral("dashboardSentPackets"));
  col->addWidget(packets);
  auto* bytes = new ThemedLabel(QString(), [](const VeskTheme& t) {
    return t.text.bodySmall.withColor(withOpacity(t.colors.onSurfaceVariant, 0.75));
  });
  bytes->setAlignment(side | Qt::AlignVCenter);
  bytes->setObjectName(received ? QStringLiteral("dashboardReceived") : QStringLiteral("dashboardSent"));
  col->addWidget(bytes);

  (received ? _receivedPackets : _sentPackets) = packets;
  (received ? _receivedBytes : _sentBytes) = bytes;
  return half;
}

void TrafficStrip::setStats(const VpnTrafficStats& stats) {
  _stats = stats;
  if (!stats.available) {
    for (ThemedLabel* large : {_receivedPackets, _sentPackets}) large->setText(kNoFigure);
    for (ThemedLabel* small : {_receivedBytes, _sentBytes}) small->setText(translated(kNoFigures));
  } else if (_bytesOnly) {
    _receivedPackets->setText(HomeDashboardTab::_formatBytes(stats.rxBytes));
    _sentPackets->setText(HomeDashboardTab::_formatBytes(stats.txBytes));
    for (ThemedLabel* small : {_receivedBytes, _sentBytes}) small->setText(QString());
  } else {
    _receivedPackets->setText(HomeDashboardTab::_formatPackets(stats.rxPackets));
    _receivedBytes->setText(HomeDashboardTab::_formatBytes(stats.rxBytes));
    _sentPackets->setText(HomeDashboardTab::_formatPackets(stats.txPackets));
    _sentBytes->setText(HomeDashboardTab::_formatBytes(stats.txBytes));
  }
}

void TrafficStrip::setBytesOnly(bool bytesOnly) {
  if (bytesOnly == _bytesOnly) return;
  _bytesOnly = bytesOnly;
  setStats(_stats);
}

void TrafficStrip::_retheme() {
  const VeskTheme& t = currentTheme();
  QPalette p = _divider->palette();
  p.setColor(QPalette::Window, t.divider.color);
  _divider->setPalette(p);
  update();
}

void TrafficStrip::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The card's own effect already renders this subtree offscreen; a second graphics effect nested in it
  // would paint into a busy device, so the strip draws its shadow itself, in the room it keeps around the box.
  const QRectF box = QRectF(rect()).marginsRemoved(kShadowRoom);
  VeskTokens::paintShadows(p, box, kRadius, VeskTokens::cardShadow(t.brightness));
  QPainterPath path;
  path.addRoundedRect(box, kRadius, kRadius);
  // Opaque surface first so the shadow does not show through the tint.
  p.fillPath(path, t.colors.surface);
  p.fillPath(path, withOpacity(t.colors.primary, kTint));
}

}  // namespace vesk
