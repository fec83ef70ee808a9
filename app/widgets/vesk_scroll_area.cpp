#include "app/widgets/vesk_scroll_area.h"

#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>

#include "app/widgets/theme_controller.h"

namespace vesk {

void makeTransparent(QWidget* widget) {
  widget->setAutoFillBackground(false);
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, Qt::transparent);
  p.setColor(QPalette::Base, Qt::transparent);
  widget->setPalette(p);
}

void styleVeskScrollBar(QScrollBar* bar) {
  const auto apply = [bar] {
    const VeskTheme& t = currentTheme();
    bar->setStyleSheet(QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                                      "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                                      " min-height: 40px; }"
                                      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                                      " { background: transparent; }")
                           .arg(withOpacity(t.colors.onSurfaceVariant, t.isDark() ? 0.35 : 0.25).name(QColor::HexArgb)));
  };
  apply();
  onThemeChanged(bar, apply);
}

QScrollArea* veskScrollArea(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not a Tab stop of its own: Tab goes to the controls inside, and the area scrolls to each one.
  scroll->setFocusPolicy(Qt::NoFocus);
  makeTransparent(scroll);
  makeTransparent(scroll->viewport());
  makeTransparent(content);
  styleVeskScrollBar(scroll->verticalScrollBar());
  scroll->setWidget(content);
  return scroll;
}

}  // namespace vesk
