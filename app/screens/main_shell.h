#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QGraphicsOpacityEffect;
class QScrollArea;
class QVariantAnimation;

namespace vesk {

class TopNavItem;

// The signed-in frame: a top bar with the word mark and three navigation items, and below it the body of
// the selected tab, cross-faded (240 ms) whenever the index changes. The owner keeps the index: a tap
// reports it through onTabSelected and the owner answers with setSelectedIndex.
class MainShell : public QWidget {
  Q_OBJECT

 public:
  using BodyBuilder = std::function<QWidget*()>;

  struct Inputs {
    int selectedIndex = 0;
    std::function<void(int)> onTabSelected;
    BodyBuilder homeTab;
    BodyBuilder settingsTab;
    // The support tab; a SupportScreen unless given.
    BodyBuilder supportTab;
  };

  static constexpr int kTransitionMs = 240;

  explicit MainShell(Inputs inputs, QWidget* parent = nullptr);

  // A rebuild by the owner. The same index keeps the current body and its state; another index builds a
  // new body and cross-fades to it.
  void setSelectedIndex(int index);
  int selectedIndex() const { return _index; }
  QWidget* currentBody() const;
  // Bodies on screen, the current one last (more than one only during a transition).
  QList<QWidget*> bodies() const;
  QList<TopNavItem*> navItems() const { return _items; }
  QScrollArea* navScroller() const { return _scroller; }
  bool isTransitioning() const;
  // Ends every running fade at once (screenshots and tests).
  void finishTransitions();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Body {
    int key = 0;
    QPointer<QWidget> widget;
    QGraphicsOpacityEffect* effect = nullptr;
    QVariantAnimation* fade = nullptr;
    bool leaving = false;
  };

  QWidget* _build(int index);
  void _fadeIn(Body& body);
  void _fadeOut(Body& body);
  void _finishedIn(QWidget* widget);
  void _finishedOut(QWidget* widget);
  void _layoutBodies();

  Inputs _inputs;
  int _index = -1;
  QWidget* _topBar;
  QScrollArea* _scroller;
  QWidget* _stack;
  QList<TopNavItem*> _items;
  QList<Body> _bodies;
};

}  // namespace vesk
