#include "app/services/api_service.h"

#include <QCoreApplication>
#include <QUrl>
#include <algorithm>

#include "app/foundation/app_error.h"
#include "app/services/api_service_answers.h"

namespace vesk {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace api_answers;

// The interface's texts, translated where they are used.
constexpr char kNoSessionText[] = QT_TRANSLATE_NOOP("ApiService", "Нет авторизации");
constexpr char kLoginTimeoutText[] =
    QT_TRANSLATE_NOOP("ApiService", "Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API.");
constexpr char kCodeTimeoutText[] = QT_TRANSLATE_NOOP("ApiService", "Таймаут: сервер не ответил за 90 с.");
constexpr char kEmptyAnswerText[] = QT_TRANSLATE_NOOP("ApiService", "Пустой ответ сервера. ");
constexpr char kHtmlAnswerText[] = QT_TRANSLATE_NOOP(
    "ApiService", "Сервер вернул страницу вместо JSON (часто это nginx/Cloudflare или неверный адрес API). ");
constexpr char kUnexpectedFormatText[] = QT_TRANSLATE_NOOP("ApiService", "Неожиданный формат ответа (%1)");
constexpr char kHint404Text[] = QT_TRANSLATE_NOOP(
    "ApiService", "API не найден (%1). Проверьте API_URL: укажите домен без суффикса /api, например %2");
constexpr char kHintGatewayText[] = QT_TRANSLATE_NOOP(
    "ApiService",
    "Шлюз не дождался ответа API (%1). На сервере: проверьте `pm2 status`, логи API, доступность БД; в nginx "
    "увеличьте proxy_connect_timeout и proxy_read_timeout.");
constexpr char kHintOtherText[] =
    QT_TRANSLATE_NOOP("ApiService", "Проверьте API_URL и прокси (nginx), код HTTP: %1");

// Operations as the malformed-answer text names them.
constexpr char kLoginOperation[] = QT_TRANSLATE_NOOP("ApiService", "вход");
constexpr char kRegisterOperation[] = QT_TRANSLATE_NOOP("ApiService", "регистрация");
constexpr char kCodeOperation[] = QT_TRANSLATE_NOOP("ApiService", "проверка кода");
constexpr char kProfileOperation[] = QT_TRANSLATE_NOOP("ApiService", "профиль");
constexpr char kConfigOperation[] = QT_TRANSLATE_NOOP("ApiService", "конфигурация VPN");
constexpr char kSubscriptionOperation[] = QT_TRANSLATE_NOOP("ApiService", "подписка");
constexpr char kPlansOperation[] = QT_TRANSLATE_NOOP("ApiService", "тарифы");
constexpr char kHistoryOperation[] = QT_TRANSLATE_NOOP("ApiService", "история платежей");
constexpr char kPaymentOperation[] = QT_TRANSLATE_NOOP("ApiService", "оплата");
constexpr char kConfirmOperation[] = QT_TRANSLATE_NOOP("ApiService", "подтверждение оплаты");

QString translated(const char* source) { return QCoreApplication::translate("ApiService", source); }

constexpr char kClientPlatform[] = "windows";
constexpr char kDeviceName[] = "device";

std::string compact(const ordered_json& body) {
  return body.dump();
}

}  // namespace

ApiService::ApiService(QString apiUrl, std::chrono::milliseconds authTimeLimit,
                       std::chrono::milliseconds inactivityLimit)
    : apiUrl_(std::move(apiUrl)), authTimeLimit_(authTimeLimit), inactivityLimit_(inactivityLimit) {}

QString ApiService::_baseUrl() const {
  QString text = apiUrl_.trimmed();
  while (text.endsWith(u'/')) text.chop(1);
  if (text.toLower().endsWith(QStringLiteral("/api"))) text.chop(4);
  while (text.endsWith(u'/')) text.chop(1);
  return text.isEmpty() ? QString::fromUtf8(kDevelopmentOrigin) : text;
}

QUrl ApiService::_url(const QString& path) const {
  return QUrl(_baseUrl() + path);
}

bool ApiService::_hasDeviceId() const {
  return deviceId && !deviceId->isEmpty();
}

HttpHeaders ApiService::_authHeaders(bool jsonBody) const {
  HttpHeaders headers;
  headers.emplace_back("Accept", "application/json");
  if (jsonBody) headers.emplace_back("Content-Type", "application/json");
  if (token) headers.emplace_back("Authorization", "Bearer " + token->toUtf8());
  if (_hasDeviceId()) headers.emplace_back("X-Device-Id", deviceId->toUtf8());
  return headers;
}

QCoro::Task<HttpResponse> ApiService::_send(QByteArray method, QString path, HttpHeaders headers, std::string body,
                                            std::optional<std::chrono::milliseconds> timeout) const {
  // Every request may carry the token: redirects stay on the backend's own origin.
  const HttpPolicy policy{kBackendAnswerLimit, inactivityLimit_, RedirectRule::kSameOrigin};
  co_return co_await HttpClient::send(std::move(method), _url(path), std::move(headers),
                                      QByteArray::fromStdString(body), timeout, policy);
}

QString ApiService::_httpHint(int status) {
  if (status == 404) return translated(kHint404Text).arg(status).arg(QString::fromUtf8(kProductionOrigin));
  if (status == 502 || status == 504) return translated(kHintGatewayText).arg(status);
  return translated(kHintOtherText).arg(status);
}

json ApiService::_decodeJsonObject(const HttpResponse& response, const QString& operation) {
  const QString text = bodyText(response, operation);
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) throw AppError(translated(kEmptyAnswerText) + _httpHint(response.status));
  if (trimmed.startsWith(u'<')) throw AppError(translated(kHtmlAnswerText) + _httpHint(response.status));
  json value = parseJson(text, operation);
  if (!value.is_object()) throw AppError(translated(kUnexpectedFormatText).arg(response.status));
  return value;
}

QCoro::Task<json> ApiService::_postAuth(QString path, std::string body, QString timeoutMessage, QString operation,
                                        bool createdIsSuccess) {
  HttpResponse response;
  try {
    response = co_await _send("POST", path, _authHeaders(true), std::move(body), authTimeLimit_);
  } catch (const TimeoutError&) {
    throw TimeoutError(timeoutMessage);
  }
  json object = _decodeJsonObject(response, operation);
  if (response.status != 200 && !(createdIsSuccess && response.status == 201)) {
    throw AppError(errorOrStatus(object, response.status));
  }
  co_return object;
}

QCoro::Task<json> ApiService::login(QString email, QString password) {
  const ordered_json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
  co_return co_await _postAuth(QStringLiteral("/api/auth/login"), compact(body),
                               translated(kLoginTimeoutText), translated(kLoginOperation), false);
}

QCoro::Task<json> ApiService::register_(QString email, QString password, std::optional<QString> name) {
  ordered_json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
  body["name"] = name ? ordered_json(name->toStdString()) : ordered_json(nullptr);
  co_return co_await _postAuth(QStringLiteral("/api/auth/register"), compact(body),
                               translated(kLoginTimeoutText), translated(kRegisterOperation), true);
}

QCoro::Task<json> ApiService::verifyTotp(QString tempToken, QString code) {
  const ordered_json body = {{"tempToken", tempToken.toStdString()}, {"code", code.toStdString()}};
  co_return co_await _postAuth(QStringLiteral("/api/auth/totp/verify"), compact(body),
                               translated(kCodeTimeoutText), translated(kCodeOperation), false);
}

QCoro::Task<std::optional<json>> ApiService::getMe() {
  if (!token) co_return std::nullopt;
  const HttpResponse response = co_await _send("GET", QStringLiteral("/api/auth/me"), _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  co_return _decodeJsonObject(response, translated(kProfileOperation));
}

QCoro::Task<std::vector<json>> ApiService::_getClients() {
  if (!token) co_return std::vector<json>{};
  const HttpResponse response = co_await _send("GET", QStringLiteral("/api/config/vless"), _authHeaders());
  if (response.status != 200) co_return std::vector<json>{};
  const QString operation = translated(kConfigOperation);
  co_return objectList(objectAnswer(response, operation), "clients", operation);
}

QCoro::Task<std::optional<QString>> ApiService::getConfig() {
  if (!token) co_return std::nullopt;
  const std::vector<json> clients = co_await _getClients();
  if (clients.empty()) co_return co_await createDevice();

  const QString operation = translated(kConfigOperation);
  const std::optional<std::string> id = optionalString(clients.front(), "id", operation);
  if (!id) throwMalformed(operation);
  // The identifier is one path segment, whatever characters it holds.
  const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(*id)));
  const HttpResponse response = co_await _send(
      "GET", QStringLiteral("/api/config/vless/") + segment + QStringLiteral("?format=json"), _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  co_return configFrom(response, operation);
}

QCoro::Task<std::optional<QString>> ApiService::createDevice() {
  if (!token) co_return std::nullopt;
  const ordered_json body = {{"name", kDeviceName}};
  const HttpResponse response =
      co_await _send("POST", QStringLiteral("/api/config/vless"), _authHeaders(true), compact(body));
  if (response.status != 200 && response.status != 201) co_return std::nullopt;
  co_return configFrom(response, translated(kConfigOperation));
}

QCoro::Task<std::optional<json>> ApiService::getCurrentSubscription() {
  if (!token) co_return std::nullopt;
  const HttpResponse response = co_await _send("GET", QStringLiteral("/api/subscription/current"), _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  const QString operation = translated(kSubscriptionOperation);
  const json object = objectAnswer(response, operation);
  const auto it = object.find("subscription");
  if (it == object.end() || it->is_null()) co_return std::nullopt;
  co_return requireObject(*it, operation);
}

QCoro::Task<std::vector<json>> ApiService::getPlans() {
  // The plan list is public: no headers at all, whatever the session.
  const HttpResponse response = co_await _send("GET", QStringLiteral("/api/subscription/plans"), {});
  if (response.status != 200) co_return std::vector<json>{};
  const QString operation = translated(kPlansOperation);
  co_return objectList(objectAnswer(response, operation), "plans", operation);
}

QCoro::Task<std::vector<json>> ApiService::getPaymentHistory() {
  if (!token) co_return std::vector<json>{};
  const HttpResponse response =
      co_await _send("GET", QStringLiteral("/api/payments/history?take=8"), _authHeaders());
  if (response.status != 200) co_return std::vector<json>{};
  const QString operation = translated(kHistoryOperation);
  co_return objectList(objectAnswer(response, operation), "payments", operation);
}

QCoro::Task<json> ApiService::_postPayment(QString path, std::string body) {
  const HttpResponse response = co_await _send("POST", path, _authHeaders(true), std::move(body));
  const QString operation = translated(kPaymentOperation);
  const QString text = bodyText(response, operation);
  json object = requireObject(parseJson(text, operation), operation);
  if (response.status != 200) throw AppError(errorOrBody(object, text));
  co_return object;
}

QCoro::Task<json> ApiService::createCardPayment(QString plan) {
  if (!token) throw AppError(translated(kNoSessionText));
  ordered_json body = {{"plan", plan.toStdString()}};
  if (_hasDeviceId()) body["deviceId"] = deviceId->toStdString();
  body["clientPlatform"] = kClientPlatform;
  co_return co_await _postPayment(QStringLiteral("/api/payments/yookassa/create"), compact(body));
}

QCoro::Task<json> ApiService::createCryptoPayment(QString plan, QString currency) {
  if (!token) throw AppError(translated(kNoSessionText));
  ordered_json body = {{"plan", plan.toStdString()}, {"currency", currency.toStdString()}};
  if (_hasDeviceId()) body["deviceId"] = deviceId->toStdString();
  body["clientPlatform"] = kClientPlatform;
  co_return co_await _postPayment(QStringLiteral("/api/payments/crypto/create"), compact(body));
}

QCoro::Task<void> ApiService::confirmCryptoPayment(QString paymentId) {
  if (!token) throw AppError(translated(kNoSessionText));
  const ordered_json body = {{"paymentId", paymentId.toStdString()}, {"txHash", nullptr}};
  const HttpResponse response =
      co_await _send("POST", QStringLiteral("/api/payments/crypto/confirm"), _authHeaders(true), compact(body));
  if (response.status == 200) co_return;
  const QString operation = translated(kConfirmOperation);
  const QString text = bodyText(response, operation);
  throw AppError(errorOrBody(requireObject(parseJson(text, operation), operation), text));
}

QCoro::Task<void> ApiService::checkCryptoNow() {
  if (!token) co_return;
  // Only a transport failure matters; the answer is ignored.
  co_await _send("POST", QStringLiteral("/api/payments/crypto/check-now"), _authHeaders());
}

}  // namespace vesk
