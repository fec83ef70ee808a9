#pragma once

#include <QWidget>

namespace vesk {

// Every design component on one page, for looking at both themes side by side.
class GalleryPage : public QWidget {
  Q_OBJECT

 public:
  explicit GalleryPage(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vesk
