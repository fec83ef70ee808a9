#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace vesk {

// A read-only, selectable monospace view of log lines in the theme's colours, with the thin scroll bar.
// Appended lines keep the view at the newest line unless the user has scrolled away from the bottom.
class LogTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kFontPixelSize = 13;

  explicit LogTextView(int maxLines, QWidget* parent = nullptr);

  void setLines(const QStringList& lines);
  void appendLines(const QStringList& lines);
  bool isAtBottom() const;

  // A fixed-pitch font with Cyrillic letters on every platform, kFontPixelSize at the theme's text scale.
  static QFont monospaceFont();

 private:
  void _retheme();
};

}  // namespace vesk
