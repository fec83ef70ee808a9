#pragma once

#include <QList>
#include <QWidget>

class QStackedLayout;

namespace vesk {

class PageFrame;

// The window's page stack: a root view without a title bar, and full pages pushed on top of it, each in a
// PageFrame with the back arrow. Only the top page is shown.
class NavigationStack : public QWidget {
  Q_OBJECT

 public:
  explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);

  // Shows `page` on top (its window title is the bar's title) and takes ownership.
  void push(QWidget* page);
  // Closes the top page; the root is never closed.
  void pop();
  // Closes `page` wherever it stands on the stack; false when it is not a pushed page.
  bool remove(QWidget* page);

  QWidget* root() const { return _root; }
  // Pages above the root.
  int depth() const { return int(_frames.size()); }
  // The top page, or the root when nothing is pushed.
  QWidget* topPage() const;
  PageFrame* topFrame() const { return _frames.isEmpty() ? nullptr : _frames.last(); }

  // The stack that holds `widget`, nearest first; nullptr when none does.
  static NavigationStack* of(const QWidget* widget);
  // A page closing itself: taken off its stack, or closed as a window when it stands on none.
  static void closePage(QWidget* page);

 signals:
  void pagesChanged();

 private:
  QWidget* _root;
  QStackedLayout* _layout;
  QList<PageFrame*> _frames;
};

}  // namespace vesk
