/*
 * Turns a backend answer into JSON values, strings or an error text. The usual path is body bytes
 * to text, text to JSON, JSON to object, which objectAnswer runs in one go; the member readers
 * then work on that object. A step that cannot read its input ends in throwMalformed, so the
 * caller gets one text naming the operation. The two error extractors fall back to the status or
 * the body instead.
 */
#include "app/services/api_service_answers.h"

#include <QCoreApplication>

#include "app/foundation/app_error.h"
#include "app/services/network_json.h"

namespace vesk::api_answers {
namespace {

using nlohmann::json;

constexpr char kErrorStatusText[] = QT_TRANSLATE_NOOP("ApiServiceAnswers", "Ошибка %1");

// The text form of a JSON value as the messages show it: a text unchanged, a number in decimal.
QString textForm(const json& value) {
  // dump() would put quotes and escapes around a string, so strings skip it; 42 becomes "42", and
  // an object its compact JSON.
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace

[[noreturn]] void throwMalformed(const QString& operation) {
  throw AppError(malformedAnswerText(operation));
}

QString bodyText(const HttpResponse& response, const QString& operation) {
  try {
    return decodeBodyText(response, DefaultCharset::kUtf8ForJsonType);
  } catch (const AppError&) {
    throwMalformed(operation);
  }
}

json parseJson(const QString& text, const QString& operation) {
  std::optional<json> value = parseNetworkJson(text.toStdString());
  if (!value) throwMalformed(operation);
  // The move avoids copying the whole tree out of the optional.
  return std::move(*value);
}

json requireObject(json value, const QString& operation) {
  if (!value.is_object()) throwMalformed(operation);
  return value;
}

json objectAnswer(const HttpResponse& response, const QString& operation) {
  return requireObject(parseJson(bodyText(response, operation), operation), operation);
}

std::vector<json> objectList(const json& object, const char* member, const QString& operation) {
  const auto it = object.find(member);
  // An absent member has no element to look at, so the end test must come first.
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_array()) throwMalformed(operation);
  std::vector<json> result;
  result.reserve(it->size());
  // One element that is not an object fails the whole list: [{}, 3] raises instead of giving one
  // entry.
  for (const json& element : *it) result.push_back(requireObject(element, operation));
  return result;
}

std::optional<std::string> optionalString(const json& object, const char* member, const QString& operation) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throwMalformed(operation);
  return it->get<std::string>();
}

QString errorOrStatus(const json& object, int status) {
  const auto it = object.find("error");
  // Only an absent or null "error" falls through, and find() gives end() for a value that is not
  // an object.
  if (it != object.end() && !it->is_null()) return textForm(*it);
  return QCoreApplication::translate("ApiServiceAnswers", kErrorStatusText).arg(status);
}

QString errorOrBody(const json& object, const QString& body) {
  const auto it = object.find("error");
  if (it != object.end() && !it->is_null()) return textForm(*it);
  return body;
}

QString configFrom(const HttpResponse& response, const QString& operation) {
  const json object = objectAnswer(response, operation);
  const std::optional<std::string> subscriptionUrl = optionalString(object, "subscriptionUrl", operation);
  // Both members are read before choosing, so a vlessLink of the wrong kind raises even when
  // subscriptionUrl is usable.
  const std::optional<std::string> vlessLink = optionalString(object, "vlessLink", operation);
  // An empty address counts as unset and lets the link through.
  if (subscriptionUrl && !subscriptionUrl->empty()) return QString::fromStdString(*subscriptionUrl);
  if (vlessLink) return QString::fromStdString(*vlessLink);
  return QString();
}

}  // namespace vesk::api_answers
