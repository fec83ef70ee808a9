// Link extraction from base64 text, query parsing and both document builders over arbitrary input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "app/foundation/app_error.h"
#include "app/services/singbox_config.h"
#include "app/services/vless_link.h"
#include "app/services/xray_config.h"

namespace {

using vesk::AppError;
using vesk::SingboxConfig;
using vesk::VlessLink;
using vesk::XrayConfig;

// Every document is one object, written without a trailing newline. (Reading each one back as JSON
// drowned the fuzzer in the JSON reader's own coverage.)
void checkDocument(const QString& document) {
  if (!document.startsWith(QStringLiteral("{\n")) || !document.endsWith(u'}')) std::abort();
}

// The asynchronous builders finish without waiting when the source is a link (nothing to download).
QCoro::Task<void> buildAsync(QString link, bool& done) {
  try {
    checkDocument(co_await XrayConfig::buildConfigFromSubscription(link, QString(), QString(), {}));
  } catch (const AppError&) {
  }
  try {
    checkDocument(co_await SingboxConfig::buildConfigFromSubscription(link, {QStringLiteral("192.0.2.1")}));
  } catch (const AppError&) {
  }
  done = true;
}

void buildBoth(const QString& link) {
  try {
    checkDocument(XrayConfig::_buildConfigFromVless(link, QStringLiteral("203.0.113.1"),
                                                    QStringLiteral("127.0.0.1"),
                                                    {QStringLiteral("u"), QStringLiteral("p")}));
  } catch (const AppError&) {
  }
  try {
    checkDocument(SingboxConfig::_buildConfigFromVless(link, {link.left(16), QStringLiteral(" 192.0.2.1 ")}));
  } catch (const AppError&) {
  }
  // Every routing choice on, with names and a program path cut from the input.
  const vesk::RoutingOptions routed{.leakGuard = true,
                                    .directRussian = true,
                                    .directDomains = {link.left(24), QStringLiteral("*.") + link.right(12)},
                                    .directPrograms = {link.left(32)},
                                    .directInterface = link.right(8),
                                    .geoipAvailable = true};
  try {
    checkDocument(XrayConfig::_buildConfigFromVless(link, QString(), QString(), {}, routed));
  } catch (const AppError&) {
  }
  try {
    checkDocument(SingboxConfig::_buildConfigFromVless(link, {}, routed));
  } catch (const AppError&) {
  }
}

}  // namespace

// The first byte picks one area, so that each run stays small.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t area = data[0] % 4;
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

  if (area == 0) {
    if (const std::optional<QString> link = XrayConfig::_decodeBase64Subscription(text)) {
      if (!link->startsWith(QStringLiteral("vless://"))) std::abort();
      buildBoth(*link);
    }
    return 0;
  }

  if (area == 1) {
    try {
      VlessLink::parseQuery(text);
    } catch (const AppError&) {
    }
    VlessLink::parseQueryTolerant(text);
    XrayConfig::_queryMapFromVless(text);
    XrayConfig::_parseVlessHost(text);
    XrayConfig::_splitHostPort(text);
    VlessLink::splitHostPortPlain(text);
    VlessLink::parseInteger(text);
    VlessLink::looksLikeIpv4(text);
    return 0;
  }

  const QString link = text.startsWith(QStringLiteral("vless://")) ? text : QStringLiteral("vless://") + text;
  if (area == 2) {
    buildBoth(link);
    return 0;
  }
  bool done = false;
  auto task = buildAsync(link, done);
  if (!done) std::abort();
  return 0;
}
