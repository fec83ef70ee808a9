#include "app/desktop/direct_programs_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPointer>

#include "app/desktop/direct_entry_list.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"

namespace vesk {

namespace {
constexpr char kMessage[] =
    QT_TRANSLATE_NOOP("DirectProgramsDialog", "Трафик этих программ идёт напрямую, без VPN.");
constexpr char kAdd[] = QT_TRANSLATE_NOOP("DirectProgramsDialog", "Добавить программу");
constexpr char kDoneText[] = QT_TRANSLATE_NOOP("DirectProgramsDialog", "Готово");
constexpr char kEmpty[] =
    QT_TRANSLATE_NOOP("DirectProgramsDialog", "Список пуст: все программы работают через VPN.");
constexpr char kPickTitle[] = QT_TRANSLATE_NOOP("DirectProgramsDialog", "Выберите программу");
#ifdef Q_OS_WIN
constexpr char kPickFilter[] = QT_TRANSLATE_NOOP("DirectProgramsDialog", "Программы (*.exe)");
#else
constexpr char kPickFilter[] = "";
#endif
constexpr char16_t kAddIcon = 0xe145;
constexpr int kWidth = 500;

QString translated(const char* source) { return QCoreApplication::translate("DirectProgramsDialog", source); }
}  // namespace

QString DirectProgramsDialog::pickWithFileDialog(QWidget* parent) {
  const QString filter = *kPickFilter ? translated(kPickFilter) : QString();
  return QFileDialog::getOpenFileName(parent, translated(kPickTitle), QString(), filter);
}

DirectProgramsDialog::DirectProgramsDialog(DirectProgramList list, Picker pick, QWidget* parent)
    : VeskDialog(translated(kTitle), translated(kMessage), parent),
      _list(std::move(list)),
      _pick(std::move(pick)) {
  setObjectName(QStringLiteral("directProgramsDialog"));
  setFixedWidth(kWidth);
  _entries = new DirectEntryList(translated(kEmpty));
  _entries->setObjectName(QStringLiteral("directProgramsList"));
  contentLayout()->addWidget(_entries);
  _refusal = new ThemedLabel(QString(),
                             [](const VeskTheme& t) { return t.text.bodySmall.withColor(t.colors.error); });
  _refusal->setObjectName(QStringLiteral("directProgramsRefusal"));
  _refusal->setWordWrap(true);
  _refusal->hide();
  contentLayout()->addWidget(_refusal);
  auto* row = new QHBoxLayout;
  _add = new VeskButton(VeskButton::Kind::outlined, translated(kAdd), kAddIcon);
  _add->setObjectName(QStringLiteral("directProgramsAdd"));
  row->addWidget(_add);
  row->addStretch(1);
  contentLayout()->addLayout(row);
  addFilledAction(translated(kDoneText), kDone)->setObjectName(QStringLiteral("directProgramsDone"));

  connect(_add, &QAbstractButton::clicked, this, [this] { _pickAndAdd(); });
  connect(_entries, &DirectEntryList::removeRequested, this, [this](int index) { _remove(index); });
  _showEntries();
}

QString DirectProgramsDialog::refusal() const {
  return _refusal->isVisibleTo(this) ? _refusal->text() : QString();
}

void DirectProgramsDialog::_pickAndAdd() {
  QPointer<DirectProgramsDialog> self(this);
  const QString path = _pick ? _pick(this) : QString();
  // The file dialog runs its own loop: this one may have closed meanwhile.
  if (!self || path.isEmpty()) return;
  if (const std::optional<QString> refusal = _list.add(path)) {
    _showRefusal(*refusal);
    return;
  }
  _showRefusal(QString());
  _showEntries();
  emit listChanged(_list);
}

void DirectProgramsDialog::_remove(int index) {
  _list.removeAt(index);
  _showRefusal(QString());
  _showEntries();
  emit listChanged(_list);
}

void DirectProgramsDialog::_showRefusal(const QString& text) {
  _refusal->setText(text);
  _refusal->setVisible(!text.isEmpty());
  adjustSize();
}

void DirectProgramsDialog::_showEntries() {
  _entries->setEntries(_list.entries());
  adjustSize();
}

}  // namespace vesk
