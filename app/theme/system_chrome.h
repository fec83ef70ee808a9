#pragma once

#include <QRgb>

#include <optional>

namespace vesk {

// A request for the colours of the system's own bars; unset fields are left as they are.
struct SystemUiOverlayStyle {
  std::optional<QRgb> systemNavigationBarColor;
  std::optional<QRgb> statusBarColor;

  friend bool operator==(const SystemUiOverlayStyle&, const SystemUiOverlayStyle&) = default;
};

// The platform's system bars. A desktop window has neither a navigation nor a status bar, so the request
// changes nothing on screen; the last one is kept for whoever asks.
class SystemChrome {
 public:
  static void setSystemUIOverlayStyle(const SystemUiOverlayStyle& style);
  static std::optional<SystemUiOverlayStyle> latestStyle();
  // How many requests were made in this process.
  static int requestCount();
};

}  // namespace vesk
