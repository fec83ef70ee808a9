#pragma once

#include <QLineEdit>
#include <QVariantAnimation>
#include <QWidget>

namespace vesk {

// A filled, outlined text input (radius 14) whose label sits inside while the field is empty and
// unfocused and floats into a gap in the top border otherwise; the focused border is 2 px in primary (the
// field's focus ring). The line edit inside takes the focus and carries the label as its accessible name.
class VeskTextField : public QWidget {
  Q_OBJECT

 public:
  explicit VeskTextField(const QString& label, QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return _edit; }
  QString text() const { return _edit->text(); }
  void setText(const QString& text) { _edit->setText(text); }
  void setErrorText(const QString& error);
  QString errorText() const { return _error; }
  QString label() const { return _label; }
  bool isLabelFloating() const;
  bool hasInputFocus() const { return _focused; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _retheme();
  void _updateFloat();
  qreal _boxHeight() const;
  qreal _boxTop() const;

  QString _label;
  QString _error;
  QLineEdit* _edit;
  bool _focused = false;
  QVariantAnimation _float;  // 0 = resting inside, 1 = floating on the border
};

}  // namespace vesk
