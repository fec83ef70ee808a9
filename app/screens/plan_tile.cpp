#include "app/screens/plan_tile.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_ink.h"
#include "app/widgets/vesk_keyboard_focus.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char16_t kRadioChecked = 0xe837;
constexpr char16_t kRadioUnchecked = 0xe836;
constexpr qreal kRadioSize = 22;
}  // namespace

PlanTile::PlanTile(const QString& name, const QString& priceLine, bool selected, QWidget* parent)
    : QAbstractButton(parent), _selected(selected), _ink(new VeskInk(this)), _focus(new VeskKeyboardFocus(this)) {
  setText(name);
  setCheckable(false);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(name);
  setAccessibleDescription(priceLine);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  _radio = new ThemedLabel(VeskIcons::glyph(selected ? kRadioChecked : kRadioUnchecked), [selected](const VeskTheme& t) {
    return TextStyle{kRadioSize, 400, 0, 1.0, selected ? t.colors.primary : withOpacity(t.colors.onSurfaceVariant, 0.6)};
  });
  _radio->setObjectName(QStringLiteral("planRadio"));
  _radio->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(_radio, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _name = new ThemedLabel(name, [](const VeskTheme& t) { return t.text.titleSmall.withWeight(700); });
  _name->setObjectName(QStringLiteral("planName"));
  _name->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(_name);
  _price = new ThemedLabel(
      priceLine, [](const VeskTheme& t) { return t.text.bodySmall.withColor(VeskTokens::secondary(t)); });
  _price->setObjectName(QStringLiteral("planPrice"));
  _price->setWordWrap(true);
  _price->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(_price);
  row->addLayout(texts, 1);

  _retheme();
  onThemeChanged(this, [this] { _retheme(); });
}

QString PlanTile::name() const { return _name->text(); }

QString PlanTile::priceLine() const { return _price->text(); }

void PlanTile::_retheme() {
  // The glyph needs the icon font after every restyle.
  _radio->setFont(VeskFonts::iconFont(kRadioSize));
  update();
}

QSize PlanTile::sizeHint() const {
  const QSize inner = layout()->sizeHint();
  return QSize(std::max(inner.width(), 200), std::max(inner.height(), 56));
}

void PlanTile::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  const auto& c = t.colors;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal radius = _focus->fillRadius(kRadius);
  QPainterPath path;
  path.addRoundedRect(_focus->fillBox(QRectF(rect())).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  if (_selected) {
    p.fillPath(path, withOpacity(c.primary, t.isDark() ? 0.16 : 0.08));
    p.setPen(QPen(withOpacity(c.primary, 0.7), 1.5));
  } else {
    p.fillPath(path, withOpacity(c.surfaceContainerHighest, t.isDark() ? 0.7 : 0.5));
    p.setPen(QPen(withOpacity(c.outline, t.isDark() ? 0.5 : 0.45), 1));
  }
  p.drawPath(path);
  _ink->paint(p, path, c.primary);
  _focus->paint(p, QRectF(rect()), kRadius);
}

}  // namespace vesk
