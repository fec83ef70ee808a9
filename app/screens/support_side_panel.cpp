#include "app/screens/support_side_panel.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/widgets/gradient_icon.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_shadow_effect.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char kTitle[] = QT_TRANSLATE_NOOP("SupportSidePanel", "Безопасное подключение");
constexpr char kLine[] =
    QT_TRANSLATE_NOOP("SupportSidePanel", "Ответы выдаём в Telegram — откройте чат кнопкой слева.");

QString translated(const char* text) { return QCoreApplication::translate("SupportSidePanel", text); }
}  // namespace

SupportSidePanel::SupportSidePanel(QWidget* parent) : QWidget(parent), _shadow(new VeskShadowEffect(this)) {
  setObjectName(QStringLiteral("supportSidePanel"));
  setGraphicsEffect(_shadow);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 32, 32, 32);
  layout->setSpacing(0);
  layout->addStretch(1);
  layout->addWidget(new GradientIcon(VeskIcons::verifiedUser, 72), 0, Qt::AlignHCenter);
  layout->addSpacing(18);
  auto* title = new ThemedLabel(translated(kTitle),
                                [](const VeskTheme& t) { return t.text.titleLarge.withWeight(700); });
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  layout->addWidget(title);
  layout->addSpacing(8);
  auto* line = new ThemedLabel(translated(kLine), [](const VeskTheme& t) {
    return t.text.bodyMedium.withColor(VeskTokens::secondaryText(t));
  });
  line->setObjectName(QStringLiteral("supportPanelLine"));
  line->setAlignment(Qt::AlignCenter);
  line->setWordWrap(true);
  layout->addWidget(line);
  layout->addStretch(1);
  auto retheme = [this] {
    _shadow->setShadows(VeskTokens::cardShadow(currentTheme().brightness), kRadius);
    update();
  };
  retheme();
  onThemeChanged(this, retheme);
}

void SupportSidePanel::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.fillPath(path, t.colors.surface);
  p.fillPath(path, withOpacity(t.colors.primary, t.isDark() ? 0.08 : 0.05));
  p.setPen(QPen(withOpacity(t.colors.primary, t.isDark() ? 0.18 : 0.10), 1));
  p.drawPath(path);
}

}  // namespace vesk
