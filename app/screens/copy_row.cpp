#include "app/screens/copy_row.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_accessible.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_icon_button.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char16_t kContentCopy = 0xe14d;
constexpr char kCopy[] = QT_TRANSLATE_NOOP("CopyRow", "Копировать");
constexpr qreal kBoxRadius = 10;

QString translated(const char* text) { return QCoreApplication::translate("CopyRow", text); }

// The value: one line in a tinted box, elided at the right when it does not fit; static text named by the
// whole value.
class ValueBox : public QWidget, public AccessibleControl {
 public:
  explicit ValueBox(QString text) : _text(std::move(text)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(_text);
    onThemeChanged(this, [this] { updateGeometry(); update(); });
  }
  void setText(const QString& text) {
    _text = text;
    setAccessibleName(_text);
    update();
  }
  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
  QSize sizeHint() const override {
    const QFontMetrics fm(VeskFonts::font(style()));
    return QSize(120, fm.height() + 2 * kPadV);
  }
  QSize minimumSizeHint() const override { return QSize(40, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const VeskTheme& t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kBoxRadius, kBoxRadius);
    p.fillPath(path, withOpacity(t.colors.surfaceContainerHighest, t.isDark() ? 0.9 : 0.8));
    const TextStyle s = style();
    p.setFont(VeskFonts::font(s));
    p.setPen(s.color);
    const QRect inner = rect().adjusted(kPadH, 0, -kPadH, 0);
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(p.font()).elidedText(_text, Qt::ElideRight, inner.width()));
  }

 private:
  static TextStyle style() { return currentTheme().text.bodyMedium.withWeight(600); }
  static constexpr int kPadH = 12;
  static constexpr int kPadV = 10;
  QString _text;
};
}  // namespace

CopyRow::CopyRow(const QString& label, const QString& value, std::function<void()> onCopy, QWidget* parent)
    : QWidget(parent), _value(value) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  _label = new ThemedLabel(
      label, [](const VeskTheme& t) { return t.text.labelSmall.withColor(VeskTokens::secondaryText(t)); });
  _label->setObjectName(QStringLiteral("copyRowLabel"));
  column->addWidget(_label);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  _box = new ValueBox(value);
  _box->setObjectName(QStringLiteral("copyRowValue"));
  row->addWidget(_box, 1);
  _copy = new VeskIconButton(kContentCopy, std::move(onCopy));
  _copy->setFixedSize(40, 40);
  _copy->setAccessibleName(translated(kCopy));
  _copy->setToolTip(translated(kCopy));
  // What is copied: the row's label.
  _copy->setAccessibleDescription(label);
  auto recolour = [this] { _copy->setColor(currentTheme().colors.primary); };
  recolour();
  onThemeChanged(_copy, recolour);
  row->addWidget(_copy, 0, Qt::AlignVCenter);
  column->addLayout(row);
}

QString CopyRow::label() const { return _label->text(); }

void CopyRow::setValue(const QString& value) {
  _value = value;
  static_cast<ValueBox*>(_box)->setText(value);
}

}  // namespace vesk
