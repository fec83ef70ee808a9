#include "app/screens/settings_tile.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_ink.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr int kPadH = 16;
constexpr int kPadV = 10;
constexpr int kBadge = 36;
constexpr qreal kBadgeRadius = 10;
constexpr qreal kIconSize = 20;
constexpr int kGap = 14;
constexpr qreal kTrailingSize = 20;
constexpr char16_t kChevronRight = 0xe5cc;

// Labels that never ask the row for more width than it has; the card decides the width.
void letShrink(QLabel* label) {
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
}
}  // namespace

SettingsTile::SettingsTile(char16_t icon, const QString& title, const QString& subtitle, std::function<void()> onTap,
                           Trailing trailing, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _onTap(std::move(onTap)), _trailing(trailing) {
  if (!_trailing.icon && _onTap) _trailing.icon = kChevronRight;
  setText(title);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (_onTap) {
    _ink = new VeskInk(this);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { _onTap(); });
  } else {
    setFocusPolicy(Qt::NoFocus);
  }

  _title = new ThemedLabel(title, [](const VeskTheme& t) { return t.text.titleSmall.withWeight(600); });
  _subtitle = new ThemedLabel(
      subtitle, [](const VeskTheme& t) { return t.text.bodySmall.withColor(VeskTokens::secondaryText(t)); });
  _title->setObjectName(QStringLiteral("settingsTileTitle"));
  _subtitle->setObjectName(QStringLiteral("settingsTileSubtitle"));
  letShrink(_title);
  letShrink(_subtitle);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(1);
  column->setContentsMargins(kPadH + kBadge + kGap, kPadV, kPadH + (_trailing.icon ? int(kTrailingSize) + kGap : 0),
                             kPadV);
  column->addWidget(_title);
  column->addWidget(_subtitle);
  onThemeChanged(this, [this] { update(); });
}

QString SettingsTile::title() const { return _title->text(); }
QString SettingsTile::subtitle() const { return _subtitle->text(); }
void SettingsTile::setSubtitle(const QString& subtitle) { _subtitle->setText(subtitle); }

void SettingsTile::setTrailing(Trailing trailing) {
  // The room at the end was set aside at construction; a row without an end icon keeps none.
  if (!_trailing.icon || !trailing.icon) return;
  _trailing = trailing;
  update();
}

QSize SettingsTile::sizeHint() const {
  const QSize inner = layout()->sizeHint();
  return QSize(inner.width(), std::max(inner.height(), kBadge + 2 * kPadV));
}

QSize SettingsTile::minimumSizeHint() const { return QSize(kPadH * 2 + kBadge, sizeHint().height()); }

// A row without a tap action is not a button: it takes no presses, so nothing highlights or fires.
void SettingsTile::mousePressEvent(QMouseEvent* event) {
  if (_onTap) QAbstractButton::mousePressEvent(event);
  else event->ignore();
}

void SettingsTile::mouseReleaseEvent(QMouseEvent* event) {
  if (_onTap) QAbstractButton::mouseReleaseEvent(event);
  else event->ignore();
}

void SettingsTile::keyPressEvent(QKeyEvent* event) {
  if (_onTap) QAbstractButton::keyPressEvent(event);
  else event->ignore();
}

void SettingsTile::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  const auto& c = t.colors;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_ink) {
    QPainterPath all;
    all.addRect(QRectF(rect()));
    _ink->paint(p, all, c.onSurface);
  }

  const QRectF badge(kPadH, (height() - kBadge) / 2.0, kBadge, kBadge);
  QPainterPath square;
  square.addRoundedRect(badge, kBadgeRadius, kBadgeRadius);
  p.fillPath(square, withOpacity(c.primary, t.isDark() ? 0.16 : 0.10));
  p.setFont(VeskFonts::iconFont(kIconSize));
  p.setPen(c.primary);
  p.drawText(badge, Qt::AlignCenter, VeskIcons::glyph(_icon));

  if (_trailing.icon) {
    const QRectF box(width() - kPadH - kTrailingSize, (height() - kTrailingSize) / 2.0, kTrailingSize, kTrailingSize);
    p.setFont(VeskFonts::iconFont(kTrailingSize));
    p.setPen(_trailing.primary ? c.primary : withOpacity(c.onSurfaceVariant, 0.55));
    p.drawText(box, Qt::AlignCenter, VeskIcons::glyph(_trailing.icon));
  }
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(1);
  onThemeChanged(this, [this] { update(); });
}

void SettingsDivider::paintEvent(QPaintEvent*) {
  const DividerTheme& d = currentTheme().divider;
  QPainter(this).fillRect(rect(), d.color);
}

}  // namespace vesk
