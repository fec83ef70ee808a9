#pragma once

#include "app/services/direct_domain_list.h"
#include "app/widgets/vesk_dialog.h"

namespace vesk {

class DirectEntryList;
class VeskButton;
class VeskTextField;

// The editor of "Сайты в обход VPN": the list with a remove button per entry, a field and "Добавить". An
// entry the list refuses stays in the field with the reason under it. Every change is reported at once.
class DirectSitesDialog : public VeskDialog {
  Q_OBJECT

 public:
  static constexpr char kTitle[] = QT_TRANSLATE_NOOP("DirectSitesDialog", "Сайты в обход VPN");
  static constexpr int kDone = 1;

  explicit DirectSitesDialog(DirectDomainList list, QWidget* parent = nullptr);

  const DirectDomainList& list() const { return _list; }
  VeskTextField* field() const { return _field; }
  VeskButton* addButton() const { return _add; }
  DirectEntryList* entries() const { return _entries; }

  // Adds what the field holds and empties it, or shows why not.
  void _addTyped();
  void _remove(int index);

 signals:
  void listChanged(const DirectDomainList& list);

 private:
  void _showEntries();
  void _fitHeight();

  DirectDomainList _list;
  VeskTextField* _field;
  VeskButton* _add;
  DirectEntryList* _entries;
};

}  // namespace vesk
