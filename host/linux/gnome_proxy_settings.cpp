#include "host/linux/gnome_proxy_settings.h"

#include <utility>

namespace vesk::linux_host {

namespace {

constexpr char kSchema[] = "org.gnome.system.proxy";
// Loopback, private ranges and .local names go direct: the core's own server and the local network must
// not loop through the core.
constexpr char kIgnoreHosts[] =
    "['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '*.local']";

QString quoted(const char* text) {
  return QLatin1Char('\'') + QLatin1String(text) + QLatin1Char('\'');
}

// "<schema> <key>" -> {schema, key}
QStringList schemaAndKey(const QString& key) {
  return key.split(QLatin1Char(' '));
}

}  // namespace

QStringList GnomeProxySettings::settingKeys() {
  // The mode first: putting it back turns the proxy off before the addresses change.
  return {
      QStringLiteral("org.gnome.system.proxy mode"),
      QStringLiteral("org.gnome.system.proxy ignore-hosts"),
      QStringLiteral("org.gnome.system.proxy.http host"),
      QStringLiteral("org.gnome.system.proxy.http port"),
      QStringLiteral("org.gnome.system.proxy.https host"),
      QStringLiteral("org.gnome.system.proxy.https port"),
      QStringLiteral("org.gnome.system.proxy.socks host"),
      QStringLiteral("org.gnome.system.proxy.socks port"),
  };
}

bool GnomeProxySettings::isAvailable(const QString& gsettings, const DesktopCommand& command) {
  const std::optional<QString> keys =
      command.run(gsettings, {QStringLiteral("list-keys"), QLatin1String(kSchema)});
  return keys && keys->split(QLatin1Char('\n')).contains(QStringLiteral("mode"));
}

GnomeProxySettings::GnomeProxySettings(QString gsettings, const DesktopCommand& command)
    : gsettings_(std::move(gsettings)), command_(command) {}

QString GnomeProxySettings::desktop() const {
  return QStringLiteral("gnome");
}

QStringList GnomeProxySettings::keys() const {
  return settingKeys();
}

std::optional<ProxySettingValues> GnomeProxySettings::read() const {
  ProxySettingValues values;
  for (const QString& key : settingKeys()) {
    std::optional<QString> text =
        command_.run(gsettings_, QStringList{QStringLiteral("get")} + schemaAndKey(key));
    if (!text) return std::nullopt;
    // One line of GVariant text; anything else is not a value gsettings would take back.
    if (text->endsWith(QLatin1Char('\n'))) text->chop(1);
    if (text->isEmpty() || text->contains(QLatin1Char('\n'))) return std::nullopt;
    values.push_back({key, *text});
  }
  return values;
}

ProxySettingValues GnomeProxySettings::valuesFor(const DesktopProxyTarget& target) const {
  const QString http = QString::number(target.httpPort);
  const QString socks = QString::number(target.socksPort);
  const QString loopback = quoted("127.0.0.1");
  return {
      {QStringLiteral("org.gnome.system.proxy ignore-hosts"), QLatin1String(kIgnoreHosts)},
      {QStringLiteral("org.gnome.system.proxy.http host"), loopback},
      {QStringLiteral("org.gnome.system.proxy.http port"), http},
      {QStringLiteral("org.gnome.system.proxy.https host"), loopback},
      {QStringLiteral("org.gnome.system.proxy.https port"), http},
      {QStringLiteral("org.gnome.system.proxy.socks host"), loopback},
      {QStringLiteral("org.gnome.system.proxy.socks port"), socks},
      // Last, so that programs never see the proxy on while its addresses are still the old ones.
      {QStringLiteral("org.gnome.system.proxy mode"), quoted("manual")},
  };
}

bool GnomeProxySettings::write(const ProxySettingValue& setting) const {
  const QStringList target = schemaAndKey(setting.key);
  if (target.size() != 2) return false;
  if (!setting.value)
    return command_.run(gsettings_, QStringList{QStringLiteral("reset")} + target).has_value();
  return command_.run(gsettings_, QStringList{QStringLiteral("set")} + target + QStringList{*setting.value})
      .has_value();
}

}  // namespace vesk::linux_host
