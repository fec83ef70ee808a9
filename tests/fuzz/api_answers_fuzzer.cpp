// The backend's answers read by the client's readers, whatever the server sends. Each reader gives a
// value or raises AppError; a failure never quotes the answer, and a value never nests deeper than the
// network limit, so copying or writing it stays shallow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/foundation/app_error.h"
#include "app/services/api_service.h"
#include "app/services/api_service_answers.h"
#include "app/services/network_json.h"

namespace vesk {

struct ApiServiceProbe {
  static nlohmann::json decodeJsonObject(const HttpResponse& response, const QString& operation) {
    return ApiService::_decodeJsonObject(response, operation);
  }
};

}  // namespace vesk

namespace {

using namespace vesk;
using nlohmann::json;

const QString kOperation = QStringLiteral("проверка");
const char* const kContentTypes[] = {"application/json", "application/json; charset=utf-8", "text/plain", "",
                                     "text/html; charset=windows-1251", "application/json; charset=koi8-r"};
const int kStatuses[] = {200, 201, 400, 401, 404, 500, 502};

void check(bool condition) {
  if (!condition) std::abort();
}

// Depth of a value counted without recursion.
int depthOf(const json& value) {
  int deepest = 0;
  std::vector<std::pair<const json*, int>> stack{{&value, 1}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const json& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

void checkValue(const json& value) {
  check(depthOf(value) <= kMaxNetworkJsonDepth);
  (void)value.dump();
  const json copy = value;
  check(copy == value);
}

// Our own texts only: the malformed-answer text or one of the fixed texts with a status hint.
void checkFailure(const AppError& error) {
  const QString& text = error.message();
  check(text == malformedAnswerText(kOperation) || text.startsWith(QStringLiteral("Пустой ответ сервера")) ||
        text.startsWith(QStringLiteral("Сервер вернул страницу")) ||
        text.startsWith(QStringLiteral("Неожиданный формат ответа")));
}

template <typename Read>
void read(Read reader) {
  try {
    reader();
  } catch (const AppError& error) {
    checkFailure(error);
  }
}

}  // namespace

// Byte 0 picks the Content-Type, byte 1 the status; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  HttpResponse response;
  response.contentType = kContentTypes[data[0] % std::size(kContentTypes)];
  response.status = kStatuses[data[1] % std::size(kStatuses)];
  response.body = QByteArray(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

  read([&] {
    const json object = ApiServiceProbe::decodeJsonObject(response, kOperation);
    checkValue(object);
    (void)api_answers::errorOrStatus(object, response.status);
  });
  read([&] {
    const json object = api_answers::objectAnswer(response, kOperation);
    checkValue(object);
    for (const char* member : {"clients", "plans", "payments"}) {
      read([&] {
        for (const json& element : api_answers::objectList(object, member, kOperation)) {
          check(element.is_object());
          checkValue(element);
        }
      });
    }
    (void)api_answers::errorOrBody(object, QString::fromUtf8(response.body));
  });
  read([&] { (void)api_answers::configFrom(response, kOperation); });
  return 0;
}
