#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vesk {

// The user's "Сайты в обход VPN": host names ("bank.example") and suffixes with every name under them
// ("*.bank.example"), kept in their ASCII form (punycode for international names), each once, at most
// kMaxEntries. Whatever this list holds is safe to hand to the document builders.
class DirectDomainList {
 public:
  static constexpr qsizetype kMaxEntries = 500;

  // The stored form of one typed entry (trimmed, lower case, ASCII), or the reason it is refused.
  struct Checked {
    QString entry;
    QString refusal;  // empty when the entry is good
  };
  static Checked check(const QString& text);
  // How an entry reads to a person: international names in their own letters.
  static QString displayForm(const QString& entry);

  DirectDomainList() = default;
  // A list read back from the store, whole or nothing: none when an entry is not in its stored form,
  // repeats, or there are too many.
  static std::optional<DirectDomainList> fromEntries(const QStringList& entries);

  const QStringList& entries() const { return _entries; }
  qsizetype size() const { return _entries.size(); }
  // Adds the stored form of `text` at the end; the refusal when it is not added.
  std::optional<QString> add(const QString& text);
  void removeAt(qsizetype index);

 private:
  QStringList _entries;
};

}  // namespace vesk
