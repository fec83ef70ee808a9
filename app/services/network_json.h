#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vesk {

// Deepest nesting of arrays and objects read from the network. Values are copied, compared and written
// recursively, so a deeper document could exhaust the stack (1 MB on the Windows main thread).
inline constexpr int kMaxNetworkJsonDepth = 64;

// The one text for an answer that cannot be read: never the reader's own message, which quotes the
// bytes it read (part of a token or a VLESS id). In the interface's language.
QString malformedAnswerText();

// The malformed-answer text naming the operation, e.g. "Неверный ответ сервера (вход)".
QString malformedAnswerText(const QString& operation);

// JSON from the network: nothing for a syntax error or nesting deeper than kMaxNetworkJsonDepth.
std::optional<nlohmann::json> parseNetworkJson(std::string_view text);

}  // namespace vesk
