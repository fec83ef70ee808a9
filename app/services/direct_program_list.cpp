#include "app/services/direct_program_list.h"

#include <QDir>
#include <algorithm>

namespace vesk {

namespace {
const QString kNotAbsolute = QStringLiteral("Нужен полный путь к программе");
const QString kCharacters = QStringLiteral("В пути к программе недопустимые символы");
const QString kDuplicate = QStringLiteral("Эта программа уже в списке");
const QString kTooMany = QStringLiteral("Не больше 100 программ");

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// The stored form of `path`, or the reason it cannot be one.
std::pair<QString, QString> storedForm(const QString& path) {
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return {QString(), kNotAbsolute};
  if (std::any_of(path.begin(), path.end(), [](QChar c) { return c.category() == QChar::Other_Control; })) {
    return {QString(), kCharacters};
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
  if (_contains(entry)) return kDuplicate;
  if (_entries.size() >= kMaxEntries) return kTooMany;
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
