#pragma once

// The "startVpn" arguments of proxy mode ("connectionMode": "proxy").

#include <QString>

#include <optional>
#include <string>

#include "engine/encodable_value.h"

namespace vesk::linux_host {

inline constexpr char kProxyConnectionMode[] = "proxy";

struct ProxyStartArguments {
  QString configPath;
  QString proxyCore;  // the kind the document was written for
  int httpProxyPort = 0;
  int socksProxyPort = 0;
  int statsPort = 0;  // 0: the document has no statistics endpoint
  QString statsSecret;
};

// Whether "connectionMode" is "proxy"; absent or anything else is the tunnel mode.
bool IsProxyModeStart(const EncodableValue& arguments);

// Nothing when a value is missing or wrong, with its key in `invalidKey`: "configPath" (a non-empty
// string), "proxyCore" (xray, sing-box or v2ray), "httpProxyPort" and "socksProxyPort" (1..65535, two
// different ports), "statsPort" (absent, 0, or 1..65535 apart from both), "statsSecret" (absent, or up
// to 64 letters and digits: it is sent in a header).
std::optional<ProxyStartArguments> ParseProxyStartArguments(const EncodableValue& arguments, std::string& invalidKey);

}  // namespace vesk::linux_host
