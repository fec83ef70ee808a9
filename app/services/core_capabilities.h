#pragma once

#include <QString>
#include <optional>

#include "app/services/vless_link.h"

namespace vesk {

// What each proxy core can carry, checked before a core is started: a link that a core would accept
// and then send in a weaker form (v2ray reads "reality" and "flow" and talks plain VLESS) is refused.
class CoreCapabilities {
 public:
  static constexpr char kXray[] = "xray";
  static constexpr char kSingBox[] = "sing-box";
  static constexpr char kV2ray[] = "v2ray";

  // The Russian message that names the core and what it lacks; nothing when the core carries the link.
  // A core this program does not know carries nothing.
  static std::optional<QString> refusal(const QString& core, const VlessLink& link);
};

}  // namespace vesk
