#pragma once

#include <QWidget>
#include <functional>

namespace vesk {

class ThemedLabel;
class VeskIconButton;

// A labelled value with a copy button: the label in small secondary text, then the value in a tinted box
// (one line, cut with an ellipsis when too long) and a compact copy icon. The button runs `onCopy`; what is
// copied is the caller's business (the whole value, never the cut display).
class CopyRow : public QWidget {
  Q_OBJECT

 public:
  CopyRow(const QString& label, const QString& value, std::function<void()> onCopy, QWidget* parent = nullptr);

  QString label() const;
  QString value() const { return _value; }
  void setValue(const QString& value);
  VeskIconButton* copyButton() const { return _copy; }

 private:
  QString _value;
  ThemedLabel* _label;
  QWidget* _box;
  VeskIconButton* _copy;
};

}  // namespace vesk
