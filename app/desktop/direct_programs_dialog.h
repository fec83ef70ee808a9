#pragma once

#include <functional>

#include "app/services/direct_program_list.h"
#include "app/widgets/vesk_dialog.h"

namespace vesk {

class DirectEntryList;
class ThemedLabel;
class VeskButton;

// The editor of "Программы в обход VPN": the list with a remove button per entry and "Добавить программу",
// which asks for a file. A program the list refuses is named in a line under the list. Every change is
// reported at once.
class DirectProgramsDialog : public VeskDialog {
  Q_OBJECT

 public:
  static constexpr char kTitle[] = QT_TRANSLATE_NOOP("DirectProgramsDialog", "Программы в обход VPN");
  static constexpr int kDone = 1;

  // Asks the user for a program; the path, or empty when they chose none.
  using Picker = std::function<QString(QWidget* parent)>;
  // The platform's file dialog for executables (*.exe on Windows).
  static QString pickWithFileDialog(QWidget* parent);

  DirectProgramsDialog(DirectProgramList list, Picker pick, QWidget* parent = nullptr);

  const DirectProgramList& list() const { return _list; }
  VeskButton* addButton() const { return _add; }
  DirectEntryList* entries() const { return _entries; }
  QString refusal() const;

  void _pickAndAdd();
  void _remove(int index);

 signals:
  void listChanged(const DirectProgramList& list);

 private:
  void _showEntries();
  void _showRefusal(const QString& text);

  DirectProgramList _list;
  Picker _pick;
  VeskButton* _add;
  DirectEntryList* _entries;
  ThemedLabel* _refusal;
};

}  // namespace vesk
