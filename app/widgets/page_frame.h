#pragma once

#include <QWidget>

namespace vesk {

class ThemedLabel;
class VeskIconButton;

// A full page pushed on the navigation stack: an app bar with a back arrow and the page's title (its window
// title, followed as it changes), and the page below it on the page background. Esc goes back as the arrow does.
class PageFrame : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBarHeight = 56;

  PageFrame(QWidget* page, std::function<void()> onBack, QWidget* parent = nullptr);

  QWidget* page() const { return _page; }
  QString title() const;
  VeskIconButton* backButton() const { return _back; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _retheme();

  QWidget* _page;
  QWidget* _bar;
  VeskIconButton* _back;
  ThemedLabel* _title;
};

}  // namespace vesk
