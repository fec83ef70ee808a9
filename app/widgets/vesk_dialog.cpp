#include "app/widgets/vesk_dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"

namespace vesk {

VeskDialog::VeskDialog(const QString& title, const QString& message, QWidget* parent) : QDialog(parent) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setModal(true);
  setMinimumWidth(280);
  setMaximumWidth(560);
  // The painted title and message name and describe the dialog for assistive technology.
  setAccessibleName(title.isEmpty() ? message : title);
  if (!title.isEmpty()) setAccessibleDescription(message);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(16);
  if (!title.isEmpty()) {
    auto* heading = new ThemedLabel(title, [](const VeskTheme& t) { return t.text.headlineSmall; });
    heading->setWordWrap(true);
    layout->addWidget(heading);
  }
  _content = new QVBoxLayout;
  _content->setSpacing(12);
  if (!message.isEmpty()) {
    auto* body = new ThemedLabel(message, [](const VeskTheme& t) {
      return t.text.bodyMedium.withColor(t.colors.onSurfaceVariant);
    });
    body->setWordWrap(true);
    _content->addWidget(body);
  }
  layout->addLayout(_content);
  _actions = new QHBoxLayout;
  _actions->setSpacing(8);
  _actions->addStretch(1);
  layout->addSpacing(4);
  layout->addLayout(_actions);
  onThemeChanged(this, [this] { update(); });
}

VeskButton* VeskDialog::addAction(const QString& text, int result, bool destructive) {
  auto* button = new VeskButton(VeskButton::Kind::text, text);
  button->setDestructive(destructive);
  connect(button, &QAbstractButton::clicked, this, [this, result] { done(result); });
  _actions->addWidget(button);
  return button;
}

VeskButton* VeskDialog::addFilledAction(const QString& text, int result) {
  auto* button = new VeskButton(VeskButton::Kind::filled, text);
  connect(button, &QAbstractButton::clicked, this, [this, result] { done(result); });
  _actions->addWidget(button);
  return button;
}

void VeskDialog::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), t.dialog.radius, t.dialog.radius);
  p.fillPath(path, t.dialog.background);
}

}  // namespace vesk
