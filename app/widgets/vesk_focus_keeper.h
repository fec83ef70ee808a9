#pragma once

#include <QString>
#include <Qt>

class QWidget;

namespace vesk {

// Keeps the keyboard where it was across a rebuild of a screen's content: notes the focused control inside the
// old content by its object name, and gives the control of the same name in the new content the focus back,
// with the focus ring when the old one showed it.
class VeskFocusKeeper {
 public:
  // Notes the focus widget when it lies inside `content` and has an object name.
  explicit VeskFocusKeeper(const QWidget* content);
  // Focuses the enabled widget of the noted name inside `content`, if there is one.
  void restore(QWidget* content) const;

  // Gives the keyboard to `page` that replaces the one that had it: to the control it had last, unless that
  // one went with a rebuild, else to its first in Tab order.
  static void focusInside(QWidget* page, Qt::FocusReason reason);

 private:
  QString _name;
  int _reason = 0;  // Qt::FocusReason
};

}  // namespace vesk
