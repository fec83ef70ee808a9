#include "app/services/network_json.h"

#include <QCoreApplication>

namespace vesk {
namespace {

struct TooDeep {};

constexpr char kMalformedAnswerText[] = QT_TRANSLATE_NOOP("NetworkJson", "Неверный ответ сервера");

}  // namespace

QString malformedAnswerText() { return QCoreApplication::translate("NetworkJson", kMalformedAnswerText); }

QString malformedAnswerText(const QString& operation) {
  return QStringLiteral("%1 (%2)").arg(malformedAnswerText(), operation);
}

std::optional<nlohmann::json> parseNetworkJson(std::string_view text) {
  // The reader itself keeps its nesting on the heap; only the value it builds must stay shallow.
  const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                          nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= kMaxNetworkJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    nlohmann::json value = nlohmann::json::parse(text, limitDepth, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

}  // namespace vesk
