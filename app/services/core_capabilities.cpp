#include "app/services/core_capabilities.h"

namespace vesk {
namespace {

const QString kRefusal = QStringLiteral("Ядро %1 не может передать это подключение: %2. Нужно ядро %3.");
const QString kNoReality = QStringLiteral("оно не поддерживает REALITY");
const QString kNoFlow = QStringLiteral("оно не поддерживает flow %1");
const QString kNoTransport = QStringLiteral("оно не поддерживает транспорт %1");
const QString kNoSecurity = QStringLiteral("оно не поддерживает защиту %1");
const QString kUnknownCore = QStringLiteral("Неизвестное ядро прокси «%1». Нужно ядро Xray или sing-box.");

std::optional<QString> v2rayLacks(const VlessLink& link) {
  const QString network = link.network.toLower();
  const QString security = link.security.toLower();
  if (security == u"reality") return kNoReality;
  if (security != u"none" && security != u"tls") return kNoSecurity.arg(link.security);
  if (!link.flow.isEmpty()) return kNoFlow.arg(link.flow);
  if (network != u"tcp" && network != u"ws") return kNoTransport.arg(link.network);
  if (network == u"tcp") {
    const QString header = link.query.value(QStringLiteral("headerType"), QStringLiteral("none")).toLower();
    if (header != u"none" && header != u"http") return kNoTransport.arg(QStringLiteral("tcp/") + header);
  }
  return std::nullopt;
}

std::optional<QString> singBoxLacks(const VlessLink& link) {
  const QString network = link.network.toLower();
  // These transports exist only in Xray.
  if (network == u"xhttp" || network == u"splithttp") return kNoTransport.arg(link.network);
  return std::nullopt;
}

}  // namespace

std::optional<QString> CoreCapabilities::refusal(const QString& core, const VlessLink& link) {
  if (core == QLatin1String(kXray)) return std::nullopt;
  if (core == QLatin1String(kSingBox)) {
    if (auto lack = singBoxLacks(link)) return kRefusal.arg(core, *lack, QStringLiteral("Xray"));
    return std::nullopt;
  }
  if (core == QLatin1String(kV2ray)) {
    if (auto lack = v2rayLacks(link)) return kRefusal.arg(core, *lack, QStringLiteral("Xray или sing-box"));
    return std::nullopt;
  }
  return kUnknownCore.arg(core);
}

}  // namespace vesk
