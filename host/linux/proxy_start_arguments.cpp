/*
 * Turns the loosely typed start arguments into a checked ProxyStartArguments. Values are looked up
 * by key, tested for type and range, and the ports also compared with each other; the first
 * failure puts its key in invalidKey and ends the parse. The parser does not look at the
 * connection mode, which IsProxyModeStart tests separately.
 */
#include "host/linux/proxy_start_arguments.h"

#include "host/linux/proxy_core.h"

namespace vesk::linux_host {
namespace {

constexpr int kMaxPort = 65535;
constexpr qsizetype kMaxSecretLength = 64;

const std::string* Text(const EncodableValue& arguments, std::string_view key) {
  const EncodableValue* value = arguments.find(key);
  return value == nullptr ? nullptr : value->getIf<std::string>();
}

// A port in 1..65535, 0 when `zeroAllowed` and the key is absent or 0; nothing otherwise.
std::optional<int> Port(const EncodableValue& arguments, std::string_view key, bool zeroAllowed) {
  const EncodableValue* value = arguments.find(key);
  if (value == nullptr) return zeroAllowed ? std::optional<int>(0) : std::nullopt;
  const auto number = value->integer();
  // The range is tested before the cast to int, so 70000 is refused rather than converted. The
  // lower bound is 1 unless zero is allowed.
  if (!number || *number < (zeroAllowed ? 0 : 1) || *number > kMaxPort) return std::nullopt;
  return static_cast<int>(*number);
}

// Accepts ASCII only, where QChar's own letter test would admit other scripts. Empty text passes,
// so an empty secret is accepted.
bool IsLettersAndDigits(const QString& text) {
  for (const QChar c : text) {
    if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
          (c >= QLatin1Char('0') && c <= QLatin1Char('9')))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsProxyModeStart(const EncodableValue& arguments) {
  const std::string* mode = Text(arguments, "connectionMode");
  return mode != nullptr && *mode == kProxyConnectionMode;
}

std::optional<ProxyStartArguments> ParseProxyStartArguments(const EncodableValue& arguments, std::string& invalidKey) {
  const auto fail = [&invalidKey](const char* key) {
    invalidKey = key;
    return std::nullopt;
  };
  ProxyStartArguments parsed;
  const std::string* configPath = Text(arguments, "configPath");
  if (configPath == nullptr || configPath->empty()) return fail("configPath");
  parsed.configPath = QString::fromStdString(*configPath);

  const std::string* core = Text(arguments, "proxyCore");
  if (core == nullptr || !IsProxyCoreKind(QString::fromStdString(*core))) return fail("proxyCore");
  parsed.proxyCore = QString::fromStdString(*core);

  const auto http = Port(arguments, "httpProxyPort", false);
  if (!http) return fail("httpProxyPort");
  const auto socks = Port(arguments, "socksProxyPort", false);
  // The missing value is ruled out first, which makes the dereference valid. A clash between the
  // two ports is reported under the SOCKS key.
  if (!socks || *socks == *http) return fail("socksProxyPort");
  const auto stats = Port(arguments, "statsPort", true);
  // Zero stands for no endpoint and is left out of the clash test: with HTTP on 1080 and SOCKS on
  // 1081, 0 passes and 1081 fails.
  if (!stats || (*stats != 0 && (*stats == *http || *stats == *socks))) return fail("statsPort");
  parsed.httpProxyPort = *http;
  parsed.socksProxyPort = *socks;
  parsed.statsPort = *stats;

  // An absent key leaves the secret empty, but a key holding something other than a string is an
  // error.
  if (const EncodableValue* secret = arguments.find("statsSecret")) {
    const std::string* text = secret->getIf<std::string>();
    if (text == nullptr) return fail("statsSecret");
    parsed.statsSecret = QString::fromStdString(*text);
    if (parsed.statsSecret.size() > kMaxSecretLength || !IsLettersAndDigits(parsed.statsSecret)) {
      return fail("statsSecret");
    }
  }
  return parsed;
}

}  // namespace vesk::linux_host
