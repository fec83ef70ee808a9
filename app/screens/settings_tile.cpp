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
#include "app/widgets/vesk_keyboard_focus.h"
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
constexpr qreal kRowRadius = 12;
// The off switch: its border and knob in muted text, as legible against the card as the row's subtitle.
constexpr qreal kOffSwitchOpacity = 0.55;

// Labels that never ask the row for more width than it has; the card decides the width.
void letShrink(QLabel* label) {
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // A wrapped label is as tall as its lines at the width it gets.
  policy.setHeightForWidth(label->wordWrap());
  label->setSizePolicy(policy);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The title: one line, cut with an ellipsis when the row is too narrow for it.
class TitleLabel : public ThemedLabel {
 public:
  using ThemedLabel::ThemedLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect box = contentsRect();
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(box, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
  }
};

int trailingWidth(const SettingsTileTrailing& trailing) {
  if (!trailing.icon) return 0;
  return trailing.isSwitch() ? SettingsTile::kSwitchWidth : int(kTrailingSize);
}

// On: a primary track with a white knob at the end. Off: an outlined track with a smaller muted knob at the start.
void paintSwitch(QPainter& p, const QRectF& track, bool on, const VeskTheme& t) {
  const auto& c = t.colors;
  const qreal r = track.height() / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (on) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    p.drawRoundedRect(track, r, r);
    const qreal knob = track.height() - 8;
    p.setBrush(c.onPrimary);
    p.drawEllipse(QRectF(track.right() - 4 - knob, track.top() + 4, knob, knob));
  } else {
    const QColor muted = withOpacity(c.onSurfaceVariant, kOffSwitchOpacity);
    p.setPen(QPen(muted, 2));
    p.setBrush(c.surfaceContainerHighest);
    p.drawRoundedRect(track.adjusted(1, 1, -1, -1), r - 1, r - 1);
    const qreal knob = track.height() - 12;
    p.setPen(Qt::NoPen);
    p.setBrush(muted);
    p.drawEllipse(QRectF(track.left() + 6, track.top() + 6, knob, knob));
  }
  p.restore();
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
    _focus = new VeskKeyboardFocus(this);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { _onTap(); });
  } else {
    setFocusPolicy(Qt::NoFocus);
  }

  _title = new TitleLabel(title, [](const VeskTheme& t) { return t.text.titleSmall.withWeight(600); });
  _subtitle = new ThemedLabel(
      subtitle, [](const VeskTheme& t) { return t.text.bodySmall.withColor(VeskTokens::secondaryText(t)); });
  _title->setObjectName(QStringLiteral("settingsTileTitle"));
  _subtitle->setObjectName(QStringLiteral("settingsTileSubtitle"));
  // The subtitle wraps (a long one, large text): the row grows with it.
  _subtitle->setWordWrap(true);
  letShrink(_title);
  letShrink(_subtitle);
  setMinimumHeight(kBadge + 2 * kPadV);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(1);
  const int end = trailingWidth(_trailing);
  column->setContentsMargins(kPadH + kBadge + kGap, kPadV, kPadH + (end ? end + kGap : 0), kPadV);
  column->addWidget(_title);
  column->addWidget(_subtitle);
  onThemeChanged(this, [this] { update(); });
}

QString SettingsTile::title() const { return _title->text(); }
QString SettingsTile::subtitle() const { return _subtitle->text(); }

void SettingsTile::setSubtitle(const QString& subtitle) {
  if (subtitle == _subtitle->text()) return;
  _subtitle->setText(subtitle);
  if (accessibleDescription().isEmpty()) announceDescriptionChange(this);
}

void SettingsTile::setTrailing(Trailing trailing) {
  // The room at the end was set aside at construction for its kind; a row without an end icon keeps none.
  if (!_trailing.icon || !trailing.icon || trailing.isSwitch() != _trailing.isSwitch()) return;
  const bool wasOn = isOn();
  _trailing = trailing;
  update();
  if (hasSwitch() && isOn() != wasOn) {
    QAccessible::State checked;
    checked.checked = true;
    announceStateChange(this, checked);
  }
}

QRect SettingsTile::switchRect() const {
  if (!hasSwitch()) return {};
  return QRect(width() - kPadH - kSwitchWidth, (height() - kSwitchHeight) / 2, kSwitchWidth, kSwitchHeight);
}

QAccessible::Role SettingsTile::accessibleRole() const {
  if (!_onTap) return QAccessible::StaticText;
  return hasSwitch() ? QAccessible::CheckBox : QAccessible::Button;
}

void SettingsTile::addAccessibleState(QAccessible::State& state) const {
  if (!_onTap || !hasSwitch()) return;
  state.checkable = true;
  state.checked = isOn();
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
  if (_focus) _focus->paint(p, QRectF(rect()), kRowRadius);

  const QRectF badge(kPadH, (height() - kBadge) / 2.0, kBadge, kBadge);
  QPainterPath square;
  square.addRoundedRect(badge, kBadgeRadius, kBadgeRadius);
  p.fillPath(square, withOpacity(c.primary, t.isDark() ? 0.16 : 0.10));
  p.setFont(VeskFonts::iconFont(kIconSize));
  p.setPen(c.primary);
  p.drawText(badge, Qt::AlignCenter, VeskIcons::glyph(_icon));

  if (hasSwitch()) {
    paintSwitch(p, QRectF(switchRect()), isOn(), t);
  } else if (_trailing.icon) {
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
