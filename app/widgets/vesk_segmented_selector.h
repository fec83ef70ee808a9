#pragma once

#include <QList>
#include <QWidget>

namespace vesk {

// A row of segments with one selected (compact, corner radius 10); the selected one is filled with the
// secondary container colour and shows a check mark in place of its icon.
class VeskSegmentedSelector : public QWidget {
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
  QRect segmentRect(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A tap on a segment other than the selected one.
  void segmentTapped(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int _indexAt(const QPoint& pos) const;

  QList<Segment> _segments;
  int _selected;
  int _hovered = -1;
};

}  // namespace vesk
