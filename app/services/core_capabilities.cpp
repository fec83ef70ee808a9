/*
 * Decides whether a proxy core can carry a given VLESS link and words the refusal when it cannot.
 * refusal() picks the rules by core name; the helper for that core returns the first thing it
 * lacks, or nothing, and refusal() sets that reason into a full sentence. An empty result means
 * the link is accepted.
 */
#include "app/services/core_capabilities.h"

#include <QCoreApplication>

namespace vesk {
namespace {

// %1 is the core, %2 one of the reasons below, %3 what to use instead.
constexpr char kRefusal[] =
    QT_TRANSLATE_NOOP("CoreCapabilities", "Ядро %1 не может передать это подключение: %2. Нужно ядро %3.");
constexpr char kNoReality[] = QT_TRANSLATE_NOOP("CoreCapabilities", "оно не поддерживает REALITY");
constexpr char kNoFlow[] = QT_TRANSLATE_NOOP("CoreCapabilities", "оно не поддерживает flow %1");
constexpr char kNoTransport[] = QT_TRANSLATE_NOOP("CoreCapabilities", "оно не поддерживает транспорт %1");
constexpr char kNoSecurity[] = QT_TRANSLATE_NOOP("CoreCapabilities", "оно не поддерживает защиту %1");
constexpr char kUnknownCore[] =
    QT_TRANSLATE_NOOP("CoreCapabilities", "Неизвестное ядро прокси «%1». Нужно ядро Xray или sing-box.");
constexpr char kXrayOrSingBox[] = QT_TRANSLATE_NOOP("CoreCapabilities", "Xray или sing-box");

// QT_TRANSLATE_NOOP only marks a text; the lookup happens here, under the same context name as the
// marks.
QString translated(const char* source) { return QCoreApplication::translate("CoreCapabilities", source); }

// The order of tests decides the reason shown: a link with both REALITY and a flow is refused for
// REALITY. Lowercase copies serve the comparisons, while security, flow and network appear in the
// message as the link spells them.
std::optional<QString> v2rayLacks(const VlessLink& link) {
  const QString network = link.network.toLower();
  const QString security = link.security.toLower();
  if (security == u"reality") return translated(kNoReality);
  if (security != u"none" && security != u"tls") return translated(kNoSecurity).arg(link.security);
  if (!link.flow.isEmpty()) return translated(kNoFlow).arg(link.flow);
  if (network != u"tcp" && network != u"ws") return translated(kNoTransport).arg(link.network);
  if (network == u"tcp") {
    // A link without headerType counts as "none" and passes.
    const QString header = link.query.value(QStringLiteral("headerType"), QStringLiteral("none")).toLower();
    if (header != u"none" && header != u"http") {
      return translated(kNoTransport).arg(QStringLiteral("tcp/") + header);
    }
  }
  return std::nullopt;
}

std::optional<QString> singBoxLacks(const VlessLink& link) {
  const QString network = link.network.toLower();
  // These transports exist only in Xray.
  if (network == u"xhttp" || network == u"splithttp") return translated(kNoTransport).arg(link.network);
  return std::nullopt;
}

}  // namespace

std::optional<QString> CoreCapabilities::refusal(const QString& core, const VlessLink& link) {
  if (core == QLatin1String(kXray)) return std::nullopt;
  if (core == QLatin1String(kSingBox)) {
    // The three-argument arg() fills all markers in one pass, so a "%3" inside text taken from the
    // link stays as it is.
    if (auto lack = singBoxLacks(link)) return translated(kRefusal).arg(core, *lack, QStringLiteral("Xray"));
    return std::nullopt;
  }
  if (core == QLatin1String(kV2ray)) {
    if (auto lack = v2rayLacks(link)) {
      return translated(kRefusal).arg(core, *lack, translated(kXrayOrSingBox));
    }
    return std::nullopt;
  }
  // An unknown core name is refused whatever the link holds.
  return translated(kUnknownCore).arg(core);
}

}  // namespace vesk
