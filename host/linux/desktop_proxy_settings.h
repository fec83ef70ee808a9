#pragma once

#include "host/linux/desktop_proxy.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesk::linux_host {

// One setting as the desktop's tool reads and writes it; no value = the key was not set at all.
struct ProxySettingValue {
  QString key;
  std::optional<QString> value;

  bool operator==(const ProxySettingValue&) const = default;
};
using ProxySettingValues = std::vector<ProxySettingValue>;

// One desktop's proxy setting, reached through its command-line tool.
class DesktopProxySettings {
 public:
  virtual ~DesktopProxySettings() = default;

  // "gnome" or "kde": what apply answers and the journal names.
  virtual QString desktop() const = 0;
  // Every key apply changes, in the order they are put back (the one that switches the proxy on first).
  virtual QStringList keys() const = 0;
  // The current value of every key, in keys() order; nothing when a value cannot be read.
  virtual std::optional<ProxySettingValues> read() const = 0;
  // The values that point the setting at the target, in the order they are written (the switch last).
  virtual ProxySettingValues valuesFor(const DesktopProxyTarget& target) const = 0;
  // Writes one key (no value = remove it); false when the tool failed.
  virtual bool write(const ProxySettingValue& setting) const = 0;
  // Tells running programs that the setting changed; a failure there is harmless.
  virtual void announceChange() const = 0;
};

}  // namespace vesk::linux_host
