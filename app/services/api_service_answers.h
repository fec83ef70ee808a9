#pragma once

// Readers of the backend's answers. An answer that cannot be read (charset, JSON syntax, nesting, a member
// of the wrong kind) raises AppError with the malformed-answer text naming `operation`, never the reader's
// own message, which quotes the answer's bytes.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/services/http_client.h"

namespace vesk::api_answers {

[[noreturn]] void throwMalformed(const QString& operation);

// The body as text in its declared charset (UTF-8 for a JSON type without one, else Latin-1).
QString bodyText(const HttpResponse& response, const QString& operation);
// JSON within the network nesting limit.
nlohmann::json parseJson(const QString& text, const QString& operation);
nlohmann::json requireObject(nlohmann::json value, const QString& operation);
// The body as a JSON object.
nlohmann::json objectAnswer(const HttpResponse& response, const QString& operation);

// A member that must be a list of objects; absent or null gives an empty list.
std::vector<nlohmann::json> objectList(const nlohmann::json& object, const char* member, const QString& operation);
// A member that must be a string when present; absent or null gives nothing.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* member,
                                          const QString& operation);

// A device configuration answer: the subscription address when set, else the VLESS link, else "".
QString configFrom(const HttpResponse& response, const QString& operation);

// Error extraction, first style: the "error" member (a text unchanged, a number in decimal), else
// "Ошибка " + status.
QString errorOrStatus(const nlohmann::json& object, int status);
// Error extraction, second style: the "error" member, else the raw body.
QString errorOrBody(const nlohmann::json& object, const QString& body);

}  // namespace vesk::api_answers
