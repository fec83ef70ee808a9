/*
 * Stores pairs in a vector that keeps their order and a hash from key to vector position for
 * lookup; set() keeps the two in step.
 */
#include "app/services/vless_query.h"

namespace vesk {

void VlessQuery::set(const QString& key, const QString& value) {
  const auto found = index_.constFind(key);
  if (found != index_.constEnd()) {
    entries_[static_cast<size_t>(*found)].second = value;
    return;
  }
  // The size before the append is the position the new pair gets: 0 for the first key, 1 for the
  // second.
  index_.insert(key, static_cast<qsizetype>(entries_.size()));
  entries_.emplace_back(key, value);
}

std::optional<QString> VlessQuery::value(const QString& key) const {
  const auto found = index_.constFind(key);
  if (found == index_.constEnd()) return std::nullopt;
  return entries_[static_cast<size_t>(*found)].second;
}

QString VlessQuery::value(const QString& key, const QString& fallback) const {
  return value(key).value_or(fallback);
}

QString VlessQuery::value(const QString& key, const QString& alias, const QString& fallback) const {
  if (auto first = value(key)) return *first;
  return value(alias).value_or(fallback);
}

}  // namespace vesk
