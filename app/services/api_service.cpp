#include "app/services/api_service.h"

#include <QUrl>
#include <algorithm>

#include "app/foundation/app_error.h"
#include "app/services/api_service_answers.h"

namespace vesk {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace api_answers;

const QString kNoSessionText = QStringLiteral("Нет авторизации");
const QString kLoginTimeoutText =
    QStringLiteral("Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API.");
const QString kCodeTimeoutText = QStringLiteral("Таймаут: сервер не ответил за 90 с.");
const QString kEmptyAnswerText = QStringLiteral("Пустой ответ сервера. ");
const QString kHtmlAnswerText = QStringLiteral(
    "Сервер вернул страницу вместо JSON (часто это nginx/Cloudflare или неверный адрес API). ");
const QString kUnexpectedFormatText = QStringLiteral("Неожиданный формат ответа (%1)");
const QString kHint404Text =
    QStringLiteral("API не найден (%1). Проверьте API_URL: укажите домен без суффикса /api, например %2");
const QString kHintGatewayText = QStringLiteral(
    "Шлюз не дождался ответа API (%1). На сервере: проверьте `pm2 status`, логи API, доступность БД; в nginx "
    "увеличьте proxy_connect_timeout и proxy_read_timeout.");
const QString kHintOtherText = QStringLiteral("Проверьте API_URL и прокси (nginx), код HTTP: %1");

// Operations as the malformed-answer text names them.
const QString kLoginOperation = QStringLiteral("вход");
const QString kRegisterOperation = QStringLiteral("регистрация");
const QString kCodeOperation = QStringLiteral("проверка кода");
const QString kProfileOperation = QStringLiteral("профиль");
const QString kConfigOperation = QStringLiteral("конфигурация VPN");
const QString kSubscriptionOperation = QStringLiteral("подписка");
const QString kPlansOperation = QStringLiteral("тарифы");
const QString kHistoryOperation = QStringLiteral("история платежей");
const QString kPaymentOperation = QStringLiteral("оплата");
const QString kConfirmOperation = QStringLiteral("подтверждение оплаты");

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
  if (status == 404) return kHint404Text.arg(status).arg(QString::fromUtf8(kProductionOrigin));
  if (status == 502 || status == 504) return kHintGatewayText.arg(status);
  return kHintOtherText.arg(status);
}

json ApiService::_decodeJsonObject(const HttpResponse& response, const QString& operation) {
  const QString text = bodyText(response, operation);
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) throw AppError(kEmptyAnswerText + _httpHint(response.status));
  if (trimmed.startsWith(u'<')) throw AppError(kHtmlAnswerText + _httpHint(response.status));
  json value = parseJson(text, operation);
  if (!value.is_object()) throw AppError(kUnexpectedFormatText.arg(response.status));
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
  co_return co_await _postAuth(QStringLiteral("/api/auth/login"), compact(body), kLoginTimeoutText,
                               kLoginOperation, false);
}

QCoro::Task<json> ApiService::register_(QString email, QString password, std::optional<QString> name) {
  ordered_json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
  body["name"] = name ? ordered_json(name->toStdString()) : ordered_json(nullptr);
  co_return co_await _postAuth(QStringLiteral("/api/auth/register"), compact(body), kLoginTimeoutText,
                               kRegisterOperation, true);
}

QCoro::Task<json> ApiService::verifyTotp(QString tempToken, QString code) {
  const ordered_json body = {{"tempToken", tempToken.toStdString()}, {"code", code.toStdString()}};
  co_return co_await _postAuth(QStringLiteral("/api/auth/totp/verify"), compact(body), kCodeTimeoutText,
                               kCodeOperation, false);
}

QCoro::Task<std::optional<json>> ApiService::getMe() {
  if (!token) co_return std::nullopt;
  const HttpResponse response = co_await _send("GET", QStringLiteral("/api/auth/me"), _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  co_return _decodeJsonObject(response, kProfileOperation);
}

QCoro::Task<std::vector<json>> ApiService::_getClients() {
  if (!token) co_return std::vector<json>{};
  const HttpResponse response = co_await _send("GET", QStringLiteral("/api/config/vless"), _authHeaders());
  if (response.status != 200) co_return std::vector<json>{};
  co_return objectList(objectAnswer(response, kConfigOperation), "clients", kConfigOperation);
}

QCoro::Task<std::optional<QString>> ApiService::getConfig() {
  if (!token) co_return std::nullopt;
  const std::vector<json> clients = co_await _getClients();
  if (clients.empty()) co_return co_await createDevice();

  const std::optional<std::string> id = optionalString(clients.front(), "id", kConfigOperation);
  if (!id) throwMalformed(kConfigOperation);
  // The identifier is one path segment, whatever characters it holds.
  const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(*id)));
  const HttpResponse response = co_await _send(
      "GET", QStringLiteral("/api/config/vless/") + segment + QStringLiteral("?format=json"), _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  co_return configFrom(response, kConfigOperation);
}

QCoro::Task<std::optional<QString>> ApiService::createDevice() {
  if (!token) co_return std::nullopt;
  const ordered_json body = {{"name", kDeviceName}};
  const HttpResponse response =
      co_await _send("POST", QStringLiteral("/api/config/vless"), _authHeaders(true), compact(body));
  if (response.status != 200 && response.status != 201) co_return std::nullopt;
  co_return configFrom(response, kConfigOperation);
}

QCoro::Task<std::optional<json>> ApiService::getCurrentSubscription() {
  if (!token) co_return std::nullopt;
  const HttpResponse response = co_await _send("GET", QStringLiteral("/api/subscription/current"), _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  const json object = objectAnswer(response, kSubscriptionOperation);
  const auto it = object.find("subscription");
  if (it == object.end() || it->is_null()) co_return std::nullopt;
  co_return requireObject(*it, kSubscriptionOperation);
}

QCoro::Task<std::vector<json>> ApiService::getPlans() {
  // The plan list is public: no headers at all, whatever the session.
  const HttpResponse response = co_await _send("GET", QStringLiteral("/api/subscription/plans"), {});
  if (response.status != 200) co_return std::vector<json>{};
  co_return objectList(objectAnswer(response, kPlansOperation), "plans", kPlansOperation);
}

QCoro::Task<std::vector<json>> ApiService::getPaymentHistory() {
  if (!token) co_return std::vector<json>{};
  const HttpResponse response =
      co_await _send("GET", QStringLiteral("/api/payments/history?take=8"), _authHeaders());
  if (response.status != 200) co_return std::vector<json>{};
  co_return objectList(objectAnswer(response, kHistoryOperation), "payments", kHistoryOperation);
}

QCoro::Task<json> ApiService::_postPayment(QString path, std::string body) {
  const HttpResponse response = co_await _send("POST", path, _authHeaders(true), std::move(body));
  const QString text = bodyText(response, kPaymentOperation);
  json object = requireObject(parseJson(text, kPaymentOperation), kPaymentOperation);
  if (response.status != 200) throw AppError(errorOrBody(object, text));
  co_return object;
}

QCoro::Task<json> ApiService::createCardPayment(QString plan) {
  if (!token) throw AppError(kNoSessionText);
  ordered_json body = {{"plan", plan.toStdString()}};
  if (_hasDeviceId()) body["deviceId"] = deviceId->toStdString();
  body["clientPlatform"] = kClientPlatform;
  co_return co_await _postPayment(QStringLiteral("/api/payments/yookassa/create"), compact(body));
}

QCoro::Task<json> ApiService::createCryptoPayment(QString plan, QString currency) {
  if (!token) throw AppError(kNoSessionText);
  ordered_json body = {{"plan", plan.toStdString()}, {"currency", currency.toStdString()}};
  if (_hasDeviceId()) body["deviceId"] = deviceId->toStdString();
  body["clientPlatform"] = kClientPlatform;
  co_return co_await _postPayment(QStringLiteral("/api/payments/crypto/create"), compact(body));
}

QCoro::Task<void> ApiService::confirmCryptoPayment(QString paymentId) {
  if (!token) throw AppError(kNoSessionText);
  const ordered_json body = {{"paymentId", paymentId.toStdString()}, {"txHash", nullptr}};
  const HttpResponse response =
      co_await _send("POST", QStringLiteral("/api/payments/crypto/confirm"), _authHeaders(true), compact(body));
  if (response.status == 200) co_return;
  const QString text = bodyText(response, kConfirmOperation);
  throw AppError(errorOrBody(requireObject(parseJson(text, kConfirmOperation), kConfirmOperation), text));
}

QCoro::Task<void> ApiService::checkCryptoNow() {
  if (!token) co_return;
  // Only a transport failure matters; the answer is ignored.
  co_await _send("POST", QStringLiteral("/api/payments/crypto/check-now"), _authHeaders());
}

}  // namespace vesk
