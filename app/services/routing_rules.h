#pragma once

// Header-only: the host's document-check tests compile the builders' sources one by one.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <algorithm>

namespace vesk {

// The user's routing choices (RoutingOptions) read the same way by both document builders: which names and
// programs go direct, cleaned so that no entry can become a pattern that matches every name or program.
class RoutingRules {
 public:
  // RoutingOptions::directRussian: .ru, .рф and .su, each with every name under it.
  static constexpr const char* kRussianSuffixes[] = {"ru", "xn--p1ai", "su"};

  // RoutingOptions::directDomains by kind, in the user's order, lower case, each name once.
  struct DirectNames {
    struct Entry {
      QString name;
      bool suffix = false;
    };
    QStringList exact;     // "host.name": that name alone
    QStringList suffixes;  // "*.suffix" written without "*.": the name and every name under it
    QList<Entry> ordered;  // both kinds in the user's order, for a core that takes them in one list
    bool isEmpty() const { return ordered.isEmpty(); }
  };

  // Entries that are not a plain host name after an optional "*." are skipped: "", "*.", "*", "a..b",
  // names with spaces or non-ASCII letters.
  static DirectNames directNames(const QStringList& entries);
  // RoutingOptions::directPrograms as given, without blank entries, entries with control characters (C0,
  // DEL, C1) and repeats.
  static QStringList directPrograms(const QStringList& entries);
  // Dot-separated labels of ASCII letters, digits and hyphens, none empty, at most 63 and 253 characters.
  static bool isPlainHostName(QStringView name);
};

inline bool RoutingRules::isPlainHostName(QStringView name) {
  constexpr qsizetype kMaxHostName = 253;
  constexpr qsizetype kMaxLabel = 63;
  if (name.isEmpty() || name.size() > kMaxHostName) return false;
  qsizetype label = 0;
  for (const QChar c : name) {
    if (c == u'.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const char16_t u = c.unicode();
    const bool allowed =
        (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
    if (!allowed || ++label > kMaxLabel) return false;
  }
  return label > 0;
}

inline RoutingRules::DirectNames RoutingRules::directNames(const QStringList& entries) {
  DirectNames names;
  for (const QString& entry : entries) {
    const bool suffix = entry.startsWith(u"*.");
    const QString name = (suffix ? entry.mid(2) : entry).toLower();
    if (!isPlainHostName(name)) continue;
    QStringList& kind = suffix ? names.suffixes : names.exact;
    if (kind.contains(name)) continue;
    kind.append(name);
    names.ordered.append({name, suffix});
  }
  return names;
}

inline QStringList RoutingRules::directPrograms(const QStringList& entries) {
  QStringList programs;
  for (const QString& entry : entries) {
    const bool control = std::any_of(entry.begin(), entry.end(), [](QChar c) {
      return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
    });
    if (entry.trimmed().isEmpty() || control || programs.contains(entry)) continue;
    programs.append(entry);
  }
  return programs;
}

}  // namespace vesk
