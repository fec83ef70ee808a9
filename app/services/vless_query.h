#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {

// The parameters of a share link: key to decoded value, in the order keys first appeared; a repeated key
// keeps its first place and takes the last value.
class VlessQuery {
 public:
  void set(const QString& key, const QString& value);

  bool contains(const QString& key) const { return index_.contains(key); }
  // The value, or nullopt when the key is missing (an empty value counts as present).
  std::optional<QString> value(const QString& key) const;
  // The value, or `fallback` when the key is missing.
  QString value(const QString& key, const QString& fallback) const;
  // The first of two keys that is present, or `fallback`.
  QString value(const QString& key, const QString& alias, const QString& fallback) const;

  const std::vector<std::pair<QString, QString>>& entries() const { return entries_; }
  bool isEmpty() const { return entries_.empty(); }
  qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }

 private:
  std::vector<std::pair<QString, QString>> entries_;
  QHash<QString, qsizetype> index_;
};

}  // namespace vesk
