#pragma once

#include <QDialog>

class QHBoxLayout;
class QVBoxLayout;

namespace vesk {

class VeskButton;

// A modal dialog in the theme's dialog colours (radius 20): a title, a message and a row of actions. Tab goes
// through the actions in their order; Esc closes it with no answer (QDialog::Rejected).
class VeskDialog : public QDialog {
  Q_OBJECT

 public:
  VeskDialog(const QString& title, const QString& message, QWidget* parent = nullptr);

  // Adds an action at the end of the button row; a tap closes the dialog with `result`.
  VeskButton* addAction(const QString& text, int result, bool destructive = false);
  // The same with the theme's filled button, for the action that the dialog asks to confirm.
  VeskButton* addFilledAction(const QString& text, int result);
  QVBoxLayout* contentLayout() const { return _content; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* _content;
  QHBoxLayout* _actions;
};

}  // namespace vesk
