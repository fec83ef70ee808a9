#pragma once

#include <QString>

namespace vesk {

// The messenger links of the service and the handle shown for them.
class VeskVpnLinks {
 public:
  // The messenger's public link hosts: the short domain and its two long forms.
  static constexpr const char* kTelegramShortHost = "t.me";
  static constexpr const char* kTelegramHost = "telegram.me";
  static constexpr const char* kTelegramDogHost = "telegram.dog";

  // From the build setting VESK_SUPPORT; the service's support account when it is not set.
  static QString supportTelegramUrl();
  static QString telegramChannelUrl();
  static QString supportTelegramSubtitle() { return displayHandleForTelegramUrl(supportTelegramUrl()); }
  static QString telegramChannelSubtitle() { return displayHandleForTelegramUrl(telegramChannelUrl()); }

  // "@handle" for a public link of the messenger, "Telegram" for an invitation link, otherwise the
  // trimmed input. Never fails.
  static QString displayHandleForTelegramUrl(const QString& url);
};

}  // namespace vesk
