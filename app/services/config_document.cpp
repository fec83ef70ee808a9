/*
 * Writes configuration documents as text and reads TLS settings from a link's query, keeping no
 * state.
 */
#include "app/services/config_document.h"

namespace vesk {

QString ConfigDocument::dump(const nlohmann::ordered_json& document) {
  // With `replace`, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  const std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QString::fromStdString(text);
}

QStringList ConfigDocument::alpnList(const VlessQuery& query) {
  QStringList items;
  const QString alpn = query.value(QStringLiteral("alpn"), QString());
  QString current;
  for (const QChar c : alpn) {
    if (c == u',' || c.isSpace()) {
      if (!current.isEmpty()) items.append(current);
      current.clear();
    } else {
      current.append(c);
    }
  }
  // No separator follows the last item, so it is added here: "h2, http/1.1" gives "h2" and
  // "http/1.1".
  if (!current.isEmpty()) items.append(current);
  return items;
}

bool ConfigDocument::allowsInsecure(const VlessQuery& query) {
  const auto flagSet = [&](const QString& key) {
    const std::optional<QString> value = query.value(key);
    return value && (*value == u"1" || value->toLower() == u"true");
  };
  return flagSet(QStringLiteral("allowInsecure")) || flagSet(QStringLiteral("insecure"));
}

}  // namespace vesk
