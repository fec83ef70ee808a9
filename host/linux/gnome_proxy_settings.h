#pragma once

#include "host/linux/desktop_command.h"
#include "host/linux/desktop_proxy_settings.h"

namespace vesk::linux_host {

// org.gnome.system.proxy through `gsettings`. Values stay in GVariant text exactly as `gsettings get`
// printed them, so putting one back writes the same value.
class GnomeProxySettings final : public DesktopProxySettings {
 public:
  // Journal keys: "<schema> <key>".
  static QStringList settingKeys();
  // True when the tool runs and knows the schema.
  static bool isAvailable(const QString& gsettings, const DesktopCommand& command);

  GnomeProxySettings(QString gsettings, const DesktopCommand& command);

  QString desktop() const override;
  QStringList keys() const override;
  std::optional<ProxySettingValues> read() const override;
  ProxySettingValues valuesFor(const DesktopProxyTarget& target) const override;
  bool write(const ProxySettingValue& setting) const override;
  void announceChange() const override {}

 private:
  QString gsettings_;
  const DesktopCommand& command_;
};

}  // namespace vesk::linux_host
