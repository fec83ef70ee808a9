#pragma once

#include "host/linux/desktop_command.h"
#include "host/linux/desktop_proxy_settings.h"

namespace vesk::linux_host {

// KDE's "Proxy Settings" group in kioslaverc through `kreadconfig5`/`kwriteconfig5`; KIO programs are told
// to read it again with the scheduler's reparse signal.
class KdeProxySettings final : public DesktopProxySettings {
 public:
  // Journal keys: the kioslaverc key names.
  static QStringList settingKeys();

  KdeProxySettings(QString kreadconfig, QString kwriteconfig, QString dbusSend,
                   const DesktopCommand& command);

  QString desktop() const override;
  QStringList keys() const override;
  std::optional<ProxySettingValues> read() const override;
  ProxySettingValues valuesFor(const DesktopProxyTarget& target) const override;
  bool write(const ProxySettingValue& setting) const override;
  void announceChange() const override;

 private:
  std::optional<QString> readEntry(const QString& key, const QString& fallback) const;

  QString kreadconfig_;
  QString kwriteconfig_;
  QString dbusSend_;
  const DesktopCommand& command_;
};

}  // namespace vesk::linux_host
