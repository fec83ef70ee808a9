#include "app/foundation/constants.h"

#include <QStringList>
#include <QUrl>

#ifndef VESK_SUPPORT
#define VESK_SUPPORT ""
#endif

namespace vesk {

namespace {
constexpr const char* kDefaultSupportUrl = "https://t.me/veskvpn_support";
constexpr const char* kChannelUrl = "https://t.me/veskvpn";
}  // namespace

QString VeskVpnLinks::supportTelegramUrl() {
  const QString configured = QString::fromUtf8(VESK_SUPPORT);
  return configured.isEmpty() ? QString::fromLatin1(kDefaultSupportUrl) : configured;
}

QString VeskVpnLinks::telegramChannelUrl() { return QString::fromLatin1(kChannelUrl); }

QString VeskVpnLinks::displayHandleForTelegramUrl(const QString& url) {
  const QString t = url.trimmed();
  const QUrl uri(t, QUrl::StrictMode);
  if (!uri.isValid()) return t;
  const QString host = uri.host(QUrl::FullyDecoded).toLower();
  if (host != QLatin1String(kTelegramShortHost) && host != QLatin1String(kTelegramHost) &&
      host != QLatin1String(kTelegramDogHost)) {
    return t;
  }
  const QStringList segments = uri.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
  if (segments.isEmpty()) return t;
  const QString& s = segments.first();
  if (s == QLatin1String("joinchat") || s.startsWith(u'+')) return QStringLiteral("Telegram");
  return u'@' + s;
}

}  // namespace vesk
