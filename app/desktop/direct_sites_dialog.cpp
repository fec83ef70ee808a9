#include "app/desktop/direct_sites_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/desktop/direct_entry_list.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_text_field.h"

namespace vesk {

namespace {
constexpr char kMessage[] = QT_TRANSLATE_NOOP(
    "DirectSitesDialog",
    "Эти сайты открываются напрямую, без VPN. «*.bank.example» — сам сайт и все адреса внутри него.");
constexpr char kFieldLabel[] = QT_TRANSLATE_NOOP("DirectSitesDialog", "Адрес сайта");
constexpr char kAdd[] = QT_TRANSLATE_NOOP("DirectSitesDialog", "Добавить");
constexpr char kDoneText[] = QT_TRANSLATE_NOOP("DirectSitesDialog", "Готово");
constexpr char kEmpty[] = QT_TRANSLATE_NOOP("DirectSitesDialog", "Список пуст: весь трафик идёт через VPN.");
constexpr int kWidth = 500;
// Puts the button level with the field's box, below the room the field keeps for its floating label.
constexpr int kAddButtonTop = 12;

QString translated(const char* source) { return QCoreApplication::translate("DirectSitesDialog", source); }
}  // namespace

DirectSitesDialog::DirectSitesDialog(DirectDomainList list, QWidget* parent)
    : VeskDialog(translated(kTitle), translated(kMessage), parent), _list(std::move(list)) {
  setObjectName(QStringLiteral("directSitesDialog"));
  setFixedWidth(kWidth);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  _field = new VeskTextField(translated(kFieldLabel));
  _field->setObjectName(QStringLiteral("directSitesField"));
  row->addWidget(_field, 1, Qt::AlignTop);
  _add = new VeskButton(VeskButton::Kind::outlined, translated(kAdd));
  _add->setObjectName(QStringLiteral("directSitesAdd"));
  auto* addColumn = new QVBoxLayout;
  addColumn->setContentsMargins(0, kAddButtonTop, 0, 0);
  addColumn->addWidget(_add);
  addColumn->addStretch(1);
  row->addLayout(addColumn);
  contentLayout()->addLayout(row);
  _entries = new DirectEntryList(translated(kEmpty));
  _entries->setObjectName(QStringLiteral("directSitesList"));
  contentLayout()->addWidget(_entries);
  addFilledAction(translated(kDoneText), kDone)->setObjectName(QStringLiteral("directSitesDone"));

  connect(_add, &QAbstractButton::clicked, this, [this] { _addTyped(); });
  connect(_field->lineEdit(), &QLineEdit::returnPressed, this, [this] { _addTyped(); });
  // A new attempt clears the old reason.
  connect(_field->lineEdit(), &QLineEdit::textEdited, this, [this] { _field->setErrorText(QString()); });
  connect(_entries, &DirectEntryList::removeRequested, this, [this](int index) { _remove(index); });
  _showEntries();
}

void DirectSitesDialog::_addTyped() {
  if (const std::optional<QString> refusal = _list.add(_field->text())) {
    _field->setErrorText(*refusal);
    _fitHeight();
    return;
  }
  _field->setText(QString());
  _field->setErrorText(QString());
  _showEntries();
  emit listChanged(_list);
}

void DirectSitesDialog::_remove(int index) {
  _list.removeAt(index);
  _showEntries();
  emit listChanged(_list);
}

void DirectSitesDialog::_showEntries() {
  QStringList shown;
  for (const QString& entry : _list.entries()) shown.push_back(DirectDomainList::displayForm(entry));
  _entries->setEntries(shown);
  _fitHeight();
}

void DirectSitesDialog::_fitHeight() {
  adjustSize();
  // adjustSize() measures the wrapped text at the hinted width, narrower than the fixed one; a refusal's line
  // under the field can then be left without room.
  if (const int needed = heightForWidth(width()); needed > height()) resize(width(), needed);
}

}  // namespace vesk
