#include "app/services/direct_program_list.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>

namespace vesk {

namespace {
// Refusal reasons, translated when a refusal is made.
constexpr char kNotAbsolute[] = QT_TRANSLATE_NOOP("DirectProgramList", "Нужен полный путь к программе");
constexpr char kCharacters[] =
    QT_TRANSLATE_NOOP("DirectProgramList", "В пути к программе недопустимые символы");
constexpr char kDuplicate[] = QT_TRANSLATE_NOOP("DirectProgramList", "Эта программа уже в списке");
constexpr char kTooMany[] = QT_TRANSLATE_NOOP("DirectProgramList", "Не больше 100 программ");

QString translated(const char* source) { return QCoreApplication::translate("DirectProgramList", source); }

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// The stored form of `path`, or the reason it cannot be one.
std::pair<QString, QString> storedForm(const QString& path) {
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return {QString(), translated(kNotAbsolute)};
  if (std::any_of(path.begin(), path.end(), [](QChar c) { return c.category() == QChar::Other_Control; })) {
    return {QString(), translated(kCharacters)};
  }
  return {QDir::toNativeSeparators(QDir::cleanPath(path)), QString()};
}
}  // namespace

std::optional<DirectProgramList> DirectProgramList::fromEntries(const QStringList& entries) {
  if (entries.size() > kMaxEntries) return std::nullopt;
  DirectProgramList list;
  for (const QString& entry : entries) {
    const auto [stored, refusal] = storedForm(entry);
    if (!refusal.isEmpty() || stored != entry || list._contains(entry)) return std::nullopt;
    list._entries.push_back(entry);
  }
  return list;
}

std::optional<QString> DirectProgramList::add(const QString& path) {
  const auto [entry, refusal] = storedForm(path);
  if (!refusal.isEmpty()) return refusal;
  if (_contains(entry)) return translated(kDuplicate);
  if (_entries.size() >= kMaxEntries) return translated(kTooMany);
  _entries.push_back(entry);
  return std::nullopt;
}

void DirectProgramList::removeAt(qsizetype index) {
  if (index >= 0 && index < _entries.size()) _entries.removeAt(index);
}

bool DirectProgramList::_contains(const QString& entry) const {
  return _entries.contains(entry, kPathCase);
}

}  // namespace vesk
