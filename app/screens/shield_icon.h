#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

class QPainter;

namespace vesk {

// The dashboard's shield: the Material shield glyph drawn as a path, filled when the tunnel is up and as an
// outline otherwise (the icon font has no outlined variant).
class ShieldIcon : public QWidget {
  Q_OBJECT

 public:
  static constexpr char16_t kShieldGlyph = 0xe9e0;

  explicit ShieldIcon(qreal size, QWidget* parent = nullptr);

  void setLook(bool filled, const QColor& color);
  bool isFilled() const { return _filled; }
  QColor color() const { return _color; }

  QSize sizeHint() const override;

  // The shield of `size` pixels centred on `centre`, filled or as an outline; also the tray's picture.
  static void paint(QPainter& p, QPointF centre, qreal size, bool filled, const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal _size;
  bool _filled = false;
  QColor _color;
};

}  // namespace vesk
