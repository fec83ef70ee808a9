#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vesk {

// The user's "Программы в обход VPN": absolute paths of programs, with the platform's separators, each once
// (letter case aside on Windows), at most kMaxEntries.
class DirectProgramList {
 public:
  static constexpr qsizetype kMaxEntries = 100;

  DirectProgramList() = default;
  // A list read back from the store, whole or nothing: none when an entry is not an absolute path in its
  // stored form, repeats, or there are too many.
  static std::optional<DirectProgramList> fromEntries(const QStringList& entries);

  const QStringList& entries() const { return _entries; }
  qsizetype size() const { return _entries.size(); }
  // Adds the program at `path` at the end; the refusal when it is not added.
  std::optional<QString> add(const QString& path);
  void removeAt(qsizetype index);

 private:
  bool _contains(const QString& entry) const;

  QStringList _entries;
};

}  // namespace vesk
