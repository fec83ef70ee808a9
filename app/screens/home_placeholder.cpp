/*
 * Lays out a single centred column in the constructor and then has no further work: no state, no
 * signals, and children owned by the widget.
 */
#include "app/screens/home_placeholder.h"

#include <QVBoxLayout>

#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_wordmark.h"

namespace vesk {

HomePlaceholder::HomePlaceholder(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HomePlaceholder"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(18);
  // This stretch and the equal one at the end share the spare height, which keeps the column in
  // the vertical middle at any window size.
  layout->addStretch(1);
  layout->addWidget(new VeskWordmark(28, this), 0, Qt::AlignHCenter);
  layout->addWidget(new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, 28, this), 0,
                    Qt::AlignHCenter);
  auto* loading = new ThemedLabel(QString::fromUtf8(kLoadingText),
                                  [](const VeskTheme& t) { return t.text.bodyMedium.withColor(t.colors.onSurfaceVariant); },
                                  this);
  loading->setAlignment(Qt::AlignHCenter);
  layout->addWidget(loading);
  layout->addStretch(1);
}

}  // namespace vesk
