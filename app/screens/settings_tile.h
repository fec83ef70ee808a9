#pragma once

#include <QAbstractButton>
#include <functional>

#include "app/widgets/vesk_accessible.h"

class QLabel;

namespace vesk {

class VeskInk;
class VeskKeyboardFocus;

// The icon at the end of a settings row.
struct SettingsTileTrailing {
  // Material Icons code points of an on/off switch.
  static constexpr char16_t kToggleOffIcon = 0xe9f5;
  static constexpr char16_t kToggleOnIcon = 0xe9f6;

  char16_t icon = 0;
  bool primary = false;  // drawn in the primary colour instead of the muted one

  // The switch at the end of an on/off row: on in the primary colour, off muted.
  static SettingsTileTrailing toggle(bool on) { return {on ? kToggleOnIcon : kToggleOffIcon, on}; }
  bool isSwitch() const { return icon == kToggleOnIcon || icon == kToggleOffIcon; }
};

// One compact row of the settings cards: the icon in the primary colour on a small tinted rounded square,
// the title (one line, cut with an ellipsis) with the subtitle under it (wrapped), and a trailing icon. With a tap
// action the whole row is tappable (mouse, Space or Enter once focused by Tab) and, unless another trailing
// icon is given, ends in a right chevron; without one it does nothing and takes no focus. A switch trailing
// is drawn as a switch of kSwitchWidth x kSwitchHeight. Assistive technology sees a check box (a row with a
// switch), a button (other tappable rows) or static text, named by the title and described by the subtitle.
class SettingsTile : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  using Trailing = SettingsTileTrailing;
  static constexpr int kSwitchWidth = 40;
  static constexpr int kSwitchHeight = 24;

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
  bool hasSwitch() const { return _trailing.isSwitch(); }
  bool isOn() const { return _trailing.icon == Trailing::kToggleOnIcon; }
  // Where the switch is drawn; empty without one.
  QRect switchRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QAccessible::Role accessibleRole() const override;
  QString accessibleFallbackName() const override { return title(); }
  QString accessibleFallbackDescription() const override { return subtitle(); }
  void addAccessibleState(QAccessible::State& state) const override;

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
  VeskKeyboardFocus* _focus = nullptr;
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
