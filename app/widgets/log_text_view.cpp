#include "app/widgets/log_text_view.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <algorithm>

#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_scroll_area.h"

namespace vesk {

LogTextView::LogTextView(int maxLines, QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setMaximumBlockCount(maxLines);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  styleVeskScrollBar(verticalScrollBar());
  _retheme();
  onThemeChanged(this, [this] { _retheme(); });
}

QFont LogTextView::monospaceFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                    font.family()});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(qRound(kFontPixelSize * ThemeController::instance().textScale()));
  return font;
}

void LogTextView::setLines(const QStringList& lines) {
  setPlainText(lines.join(u'\n'));
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool LogTextView::isAtBottom() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar->value() >= bar->maximum();
}

void LogTextView::appendLines(const QStringList& lines) {
  if (lines.isEmpty()) return;
  const bool follow = isAtBottom();
  QScrollBar* bar = verticalScrollBar();
  const int reading = bar->value();
  const int before = document()->isEmpty() ? 0 : blockCount();
  for (const QString& line : lines) appendPlainText(line);
  if (follow) {
    bar->setValue(bar->maximum());
    return;
  }
  // The bar counts lines from the top: lines dropped there would move what the user is reading.
  const int dropped = std::max<int>(0, before + int(lines.size()) - blockCount());
  bar->setValue(std::max(0, reading - dropped));
}

void LogTextView::_retheme() {
  const VeskTheme& t = currentTheme();
  if (font() != monospaceFont()) setFont(monospaceFont());
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Window, Qt::transparent);
  p.setColor(QPalette::Text, t.colors.onSurface);
  p.setColor(QPalette::PlaceholderText, withOpacity(t.colors.onSurfaceVariant, 0.6));
  p.setColor(QPalette::Highlight, withOpacity(t.colors.primary, t.isDark() ? 0.45 : 0.25));
  p.setColor(QPalette::HighlightedText, t.colors.onSurface);
  setPalette(p);
  viewport()->setAutoFillBackground(false);
}

}  // namespace vesk
