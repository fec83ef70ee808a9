#include "app/foundation/app_error.h"
#include "app/services/config_document.h"
#include "app/services/vless_link.h"
#include "app/services/xray_config.h"
#include "tools/vesk_config/command.h"

namespace vesk::tools {
namespace {

using Json = nlohmann::ordered_json;

Json text(const QString& value) {
  return Json(ConfigDocument::utf8(value));
}

QCoro::Task<int> runLink(QStringList args) {
  const CommandArgs parsed(args, {});
  if (parsed.positional().size() != 1) throw UsageError{QStringLiteral("link takes one subscription")};
  const std::optional<QString> link = co_await XrayConfig::extractVlessLink(parsed.positional().front());
  if (!link || link->isEmpty()) throw AppError(QString::fromUtf16(VlessLink::kNoLinkMessage));
  // Read as the Xray builder reads it: bracket-aware split, public key as written.
  const VlessLink vless = VlessLink::parse(*link, VlessReading::kXray);

  Json query = Json::object();
  for (const auto& [key, value] : vless.query.entries()) query[ConfigDocument::utf8(key)] = text(value);
  Json out = Json::object();
  out["link"] = text(*link);
  out["userId"] = text(vless.userId);
  out["host"] = text(vless.host);
  out["port"] = vless.port;
  out["query"] = std::move(query);
  out["fingerprint"] = text(vless.fingerprint);
  out["publicKey"] = text(vless.publicKey);
  out["shortId"] = text(vless.shortId);
  out["security"] = text(vless.security);
  out["serverName"] = text(vless.serverName);
  out["network"] = text(vless.network);
  out["flow"] = text(vless.flow);
  out["encryption"] = text(vless.encryption);
  out["spiderX"] = text(vless.spiderX);
  writeOut(ConfigDocument::dump(out));
  co_return 0;
}

}  // namespace

Command linkCommand() {
  return {QStringLiteral("link"), QStringLiteral("SUB"),
          QStringLiteral("the extracted link and its parsed values as one JSON object"), &runLink};
}

}  // namespace vesk::tools
