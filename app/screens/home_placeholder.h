#pragma once

#include <QWidget>

namespace vesk {

// Stands in for the home screen until it exists: the word mark and "Загрузка…" on the page background.
class HomePlaceholder : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kLoadingText = "Загрузка…";

  explicit HomePlaceholder(QWidget* parent = nullptr);
};

}  // namespace vesk
