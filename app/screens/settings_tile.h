#pragma once

#include <QAbstractButton>
#include <functional>

class QLabel;

namespace vesk {

class VeskInk;

// The icon at the end of a settings row.
struct SettingsTileTrailing {
  // Material Icons code points of an on/off switch.
  static constexpr char16_t kToggleOffIcon = 0xe9f5;
  static constexpr char16_t kToggleOnIcon = 0xe9f6;

  char16_t icon = 0;
  bool primary = false;  // drawn in the primary colour instead of the muted one

  // The switch at the end of an on/off row: on in the primary colour, off muted.
  static SettingsTileTrailing toggle(bool on) { return {on ? kToggleOnIcon : kToggleOffIcon, on}; }
};

// One compact row of the settings cards: the icon in the primary colour on a small tinted rounded square,
// the title with the subtitle under it, and a trailing icon. With a tap action the whole row is tappable
// and, unless another trailing icon is given, ends in a right chevron; without one it does nothing.
class SettingsTile : public QAbstractButton {
  Q_OBJECT

 public:
  using Trailing = SettingsTileTrailing;

  SettingsTile(char16_t icon, const QString& title, const QString& subtitle, std::function<void()> onTap = {},
               Trailing trailing = {}, QWidget* parent = nullptr);

  QString title() const;
  QString subtitle() const;
  void setSubtitle(const QString& subtitle);
  bool tappable() const { return bool(_onTap); }
  // The icon drawn at the end of the row, 0 for none.
  char16_t trailingIcon() const { return _trailing.icon; }
  // Replaces the end icon of a row that has one (a switch showing its position).
  void setTrailing(Trailing trailing);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  char16_t _icon;
  std::function<void()> _onTap;
  Trailing _trailing;
  QLabel* _title;
  QLabel* _subtitle;
  VeskInk* _ink = nullptr;
};

// A thin line between the rows of a card, in the theme's divider colour.
class SettingsDivider : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsDivider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vesk
