#pragma once

#include <QAbstractButton>
#include <functional>

namespace vesk {

class VeskInk;

// A navigation pill of the main shell's top bar: icon and one-line label. Selected: primary tint and
// outline, primary icon and bold label; otherwise transparent with a faint outline.
class TopNavItem : public QAbstractButton {
  Q_OBJECT

 public:
  TopNavItem(char16_t icon, const QString& label, bool selected, std::function<void()> onTap,
             QWidget* parent = nullptr);

  bool isSelected() const { return _selected; }
  void setSelected(bool selected);
  QString label() const { return _label; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  char16_t _icon;
  QString _label;
  bool _selected;
  std::function<void()> _onTap;
  VeskInk* _ink;
};

}  // namespace vesk
