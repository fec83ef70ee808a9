#pragma once

#include <QObject>
#include <QRectF>

class QPainter;
class QWidget;

namespace vesk {

// The keyboard side of a painted control. It shows the focus ring while the control has focus that the
// keyboard gave it: Tab, Shift+Tab or a shortcut, or focus moved by the program (a page opened, the window
// activated) while the user was last using the keyboard; a key pressed on the control shows it too. A mouse
// press hides it. Enter and Return press a button as Space does. Installed on the control as an event filter;
// the control paints the ring last and keeps its own fill inside fillBox(), so that the ring sits on the
// background around it.
class VeskKeyboardFocus : public QObject {
  Q_OBJECT

 public:
  static constexpr qreal kRingWidth = 2;
  // Ring plus the gap between the ring and the control's own fill.
  static constexpr qreal kInset = 4;

  explicit VeskKeyboardFocus(QWidget* control);

  bool ringShown() const;
  // `box` shrunk by kInset while the ring shows.
  QRectF fillBox(const QRectF& box) const;
  // A corner radius for fillBox(box) that keeps the curve of `radius` around it.
  qreal fillRadius(qreal radius) const;
  // The ring along the inside of `box` (normally the whole control) with corners of `radius`.
  void paint(QPainter& painter, const QRectF& box, qreal radius) const;

  // How focus should be given back to a control rebuilt in place of `previous`: with the ring when the
  // previous one showed it.
  static Qt::FocusReason reasonToRestore(const QWidget* previous);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* _control;
  bool _byKeyboard = false;
};

}  // namespace vesk
