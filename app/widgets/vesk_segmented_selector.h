#pragma once

#include <QList>
#include <QWidget>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class VeskKeyboardFocus;

// A row of segments with one selected (compact, corner radius 10); the selected one is filled with the
// secondary container colour and shows a check mark in place of its icon. One Tab stop: the arrow keys (and
// Home, End) choose the neighbouring segment. Assistive technology sees a group of radio buttons, one per
// segment, the selected one checked; the group is named by accessibleName, else by its segments.
class VeskSegmentedSelector : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  struct Segment {
    QString label;
    char16_t icon = 0;
  };

  VeskSegmentedSelector(QList<Segment> segments, int selected, QWidget* parent = nullptr);

  int selected() const { return _selected; }
  void setSelected(int index);
  int count() const { return int(_segments.size()); }
  QString segmentLabel(int index) const { return _segments.value(index).label; }
  QRect segmentRect(int index) const;
  // The user picked `index` (tap, key, assistive technology): segmentTapped when it is another, valid one
  // and the selector is enabled. The selection itself moves only with setSelected.
  void choose(int index);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::Grouping; }
  QString accessibleFallbackName() const override;
  QAccessibleInterface* createAccessibleInterface(QWidget* self) override;
  VeskKeyboardFocus* keyboardFocus() const { return _focus; }

 signals:
  // A tap on a segment other than the selected one.
  void segmentTapped(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  int _indexAt(const QPoint& pos) const;
  qreal _height() const;

  QList<Segment> _segments;
  int _selected;
  int _hovered = -1;
  VeskKeyboardFocus* _focus;
};

}  // namespace vesk
