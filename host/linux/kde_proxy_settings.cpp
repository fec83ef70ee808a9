#include "host/linux/kde_proxy_settings.h"

#include <utility>

namespace vesk::linux_host {

namespace {

constexpr char kFile[] = "kioslaverc";
constexpr char kGroup[] = "Proxy Settings";
// kreadconfig prints its --default for a key that is not there; a key is taken as absent only when two
// different defaults both come back, so no stored value can pass for "absent".
constexpr char kAbsentProbe[] = "vesk.absent.7Qm2";
constexpr char kAbsentCheck[] = "vesk.absent.x9Lp";
// KIO splits the list at commas; address ranges are matched as subnets and ".local" as a name suffix.
constexpr char kNoProxyFor[] = "localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,.local";

QStringList location() {
  return {QStringLiteral("--file"), QLatin1String(kFile), QStringLiteral("--group"), QLatin1String(kGroup)};
}

}  // namespace

QStringList KdeProxySettings::settingKeys() {
  // ProxyType first: putting it back turns the proxy off before the addresses change.
  return {
      QStringLiteral("ProxyType"), QStringLiteral("ReversedException"), QStringLiteral("NoProxyFor"),
      QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"),        QStringLiteral("socksProxy"),
  };
}

KdeProxySettings::KdeProxySettings(QString kreadconfig, QString kwriteconfig, QString dbusSend,
                                   const DesktopCommand& command)
    : kreadconfig_(std::move(kreadconfig)),
      kwriteconfig_(std::move(kwriteconfig)),
      dbusSend_(std::move(dbusSend)),
      command_(command) {}

QString KdeProxySettings::desktop() const {
  return QStringLiteral("kde");
}

QStringList KdeProxySettings::keys() const {
  return settingKeys();
}

std::optional<QString> KdeProxySettings::readEntry(const QString& key, const QString& fallback) const {
  std::optional<QString> text = command_.run(
      kreadconfig_,
      location() + QStringList{QStringLiteral("--key"), key, QStringLiteral("--default"), fallback});
  if (text && text->endsWith(QLatin1Char('\n'))) text->chop(1);
  return text;
}

std::optional<ProxySettingValues> KdeProxySettings::read() const {
  ProxySettingValues values;
  for (const QString& key : settingKeys()) {
    const std::optional<QString> text = readEntry(key, QLatin1String(kAbsentProbe));
    if (!text) return std::nullopt;
    if (*text != QLatin1String(kAbsentProbe)) {
      values.push_back({key, *text});
      continue;
    }
    const std::optional<QString> check = readEntry(key, QLatin1String(kAbsentCheck));
    if (!check) return std::nullopt;
    if (*check == QLatin1String(kAbsentCheck)) {
      values.push_back({key, std::nullopt});
    } else {
      values.push_back({key, *check});
    }
  }
  return values;
}

ProxySettingValues KdeProxySettings::valuesFor(const DesktopProxyTarget& target) const {
  // KDE's own form: scheme and host, a space, the port.
  const QString http = QStringLiteral("http://127.0.0.1 %1").arg(target.httpPort);
  return {
      {QStringLiteral("NoProxyFor"), QLatin1String(kNoProxyFor)},
      // With a reversed list NoProxyFor would name the only hosts that use the proxy.
      {QStringLiteral("ReversedException"), QStringLiteral("false")},
      {QStringLiteral("httpProxy"), http},
      {QStringLiteral("httpsProxy"), http},
      {QStringLiteral("socksProxy"), QStringLiteral("socks://127.0.0.1 %1").arg(target.socksPort)},
      // Last: manual proxy on, once the addresses are in place.
      {QStringLiteral("ProxyType"), QStringLiteral("1")},
  };
}

bool KdeProxySettings::write(const ProxySettingValue& setting) const {
  QStringList arguments = location() + QStringList{QStringLiteral("--key"), setting.key};
  if (setting.value) {
    // "--" ends the options: a value that looks like one ("--delete") is still written as a value.
    arguments << QStringLiteral("--") << *setting.value;
  } else {
    arguments << QStringLiteral("--delete");
  }
  return command_.run(kwriteconfig_, arguments).has_value();
}

void KdeProxySettings::announceChange() const {
  if (dbusSend_.isEmpty()) return;
  command_.run(
      dbusSend_,
      {QStringLiteral("--session"), QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
       QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:")});
}

}  // namespace vesk::linux_host
