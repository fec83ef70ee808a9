#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <string>

#include "app/services/vless_query.h"

namespace vesk {

// Pieces both core configuration builders share: text conversion, the document layout, and the TLS
// parameters that the two cores read the same way.
class ConfigDocument {
 public:
  static std::string utf8(const QString& text) { return text.toStdString(); }
  // Two-space indent, one key or item per line, non-ASCII as is, no trailing newline.
  static QString dump(const nlohmann::ordered_json& document);
  // "alpn" split at runs of commas and white space, empty items dropped, order and duplicates kept.
  static QStringList alpnList(const VlessQuery& query);
  // "allowInsecure" or "insecure" equal to "1" or, ignoring case, "true".
  static bool allowsInsecure(const VlessQuery& query);
};

}  // namespace vesk
