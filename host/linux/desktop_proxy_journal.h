#pragma once

#include "host/linux/desktop_proxy_settings.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace vesk::linux_host {

// The desktop's saved proxy values on disk while the setting points at the core, so that a run that ended
// without putting them back can do it at the next start. Written whole or not at all, readable by the
// owner only; read back as untrusted input.
class DesktopProxyJournal {
 public:
  struct Entry {
    QString desktop;
    ProxySettingValues values;
  };
  // The keys a whole journal holds for each desktop it may name.
  using KnownKeys = std::map<QString, QStringList>;

  explicit DesktopProxyJournal(QString path);

  const QString& path() const { return path_; }
  bool exists() const;
  // Replaces the journal atomically with the desktop's values.
  bool write(const QString& desktop, const ProxySettingValues& values) const;
  // The journal's entry, or nothing when it is missing or not whole: too large, not the format, another
  // desktop, an unknown, missing or repeated key, a value that is not a short string.
  std::optional<Entry> read(const KnownKeys& known) const;
  bool remove() const;

 private:
  QString path_;
};

}  // namespace vesk::linux_host
