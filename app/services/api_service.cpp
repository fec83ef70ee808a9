#include "app/services/api_service.h"

#include <QUrl>
#include <algorithm>

#include "app/app_error.h"

namespace vesk {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const QString kNoSessionText = QStringLiteral("Нет авторизации");
const QString kLoginTimeoutText =
    QStringLiteral("Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API.");
const QString kCodeTimeoutText = QStringLiteral("Таймаут: сервер не ответил за 90 с.");
const QString kEmptyAnswerText = QStringLiteral("Пустой ответ сервера. ");
const QString kHtmlAnswerText = QStringLiteral(
    "Сервер вернул страницу вместо JSON (часто это nginx/Cloudflare или неверный адрес API). ");
const QString kBadJsonText = QStringLiteral("Неверный ответ сервера: ");
const QString kUnexpectedFormatText = QStringLiteral("Неожиданный формат ответа (%1)");
const QString kErrorStatusText = QStringLiteral("Ошибка %1");
const QString kHint404Text =
    QStringLiteral("API не найден (%1). Проверьте API_URL: укажите домен без суффикса /api, например %2");
const QString kHintGatewayText = QStringLiteral(
    "Шлюз не дождался ответа API (%1). На сервере: проверьте `pm2 status`, логи API, доступность БД; в nginx "
    "увеличьте proxy_connect_timeout и proxy_read_timeout.");
const QString kHintOtherText = QStringLiteral("Проверьте API_URL и прокси (nginx), код HTTP: %1");

constexpr char kClientPlatform[] = "windows";
constexpr char kDeviceName[] = "device";

// The JSON reader's own text passes through as the error of the operation.
json parseJson(const QString& text) {
  try {
    return json::parse(text.toStdString());
  } catch (const json::exception& e) {
    throw AppError(QString::fromUtf8(e.what()));
  }
}

[[noreturn]] void throwWrongKind(const char* what, const char* kind) {
  throw AppError(QStringLiteral("Unexpected backend answer: %1 must be %2")
                     .arg(QString::fromUtf8(what), QString::fromUtf8(kind)));
}

json requireObject(json value, const char* what) {
  if (!value.is_object()) throwWrongKind(what, "an object");
  return value;
}

// A member that must be a list of objects; absent or null gives an empty list.
std::vector<json> objectList(const json& object, const char* member) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_array()) throwWrongKind(member, "a list");
  std::vector<json> result;
  result.reserve(it->size());
  for (const json& element : *it) result.push_back(requireObject(element, member));
  return result;
}

// A member that must be a string when present; absent or null gives nothing.
std::optional<std::string> optionalString(const json& object, const char* member) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throwWrongKind(member, "a string");
  return it->get<std::string>();
}

// The text form of a JSON value as the messages show it: a text unchanged, a number in decimal.
QString textForm(const json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// Error extraction, first style: the "error" member, else "Ошибка " + status.
QString errorOrStatus(const json& object, int status) {
  const auto it = object.find("error");
  if (it != object.end() && !it->is_null()) return textForm(*it);
  return kErrorStatusText.arg(status);
}

// Error extraction, second style: the "error" member, else the raw body.
QString errorOrBody(const json& object, const QString& body) {
  const auto it = object.find("error");
  if (it != object.end() && !it->is_null()) return textForm(*it);
  return body;
}

QString bodyText(const HttpResponse& response) {
  return decodeBodyText(response, DefaultCharset::kUtf8ForJsonType);
}

// A device configuration answer: the subscription address when set, else the VLESS link, else "".
QString configFrom(const HttpResponse& response) {
  const json object = requireObject(parseJson(bodyText(response)), "the configuration answer");
  const std::optional<std::string> subscriptionUrl = optionalString(object, "subscriptionUrl");
  const std::optional<std::string> vlessLink = optionalString(object, "vlessLink");
  if (subscriptionUrl && !subscriptionUrl->empty()) return QString::fromStdString(*subscriptionUrl);
  if (vlessLink) return QString::fromStdString(*vlessLink);
  return QString();
}

std::string compact(const ordered_json& body) {
  return body.dump();
}

}  // namespace

ApiService::ApiService(QString apiUrl, std::chrono::milliseconds authTimeLimit)
    : apiUrl_(std::move(apiUrl)), authTimeLimit_(authTimeLimit) {}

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

QString ApiService::_httpHint(int status) {
  if (status == 404) return kHint404Text.arg(status).arg(QString::fromUtf8(kProductionOrigin));
  if (status == 502 || status == 504) return kHintGatewayText.arg(status);
  return kHintOtherText.arg(status);
}

json ApiService::_decodeJsonObject(const HttpResponse& response) {
  const QString text = bodyText(response);
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) throw AppError(kEmptyAnswerText + _httpHint(response.status));
  if (trimmed.startsWith(u'<')) throw AppError(kHtmlAnswerText + _httpHint(response.status));
  json value;
  try {
    value = json::parse(text.toStdString());
  } catch (const json::exception& e) {
    throw AppError(kBadJsonText + QString::fromUtf8(e.what()));
  }
  if (!value.is_object()) throw AppError(kUnexpectedFormatText.arg(response.status));
  return value;
}

QCoro::Task<json> ApiService::_postAuth(QString path, std::string body, QString timeoutMessage,
                                        bool createdIsSuccess) {
  HttpResponse response;
  try {
    response = co_await HttpClient::send("POST", _url(path), _authHeaders(true),
                                         QByteArray::fromStdString(body), authTimeLimit_);
  } catch (const TimeoutError&) {
    throw TimeoutError(timeoutMessage);
  }
  json object = _decodeJsonObject(response);
  if (response.status != 200 && !(createdIsSuccess && response.status == 201)) {
    throw AppError(errorOrStatus(object, response.status));
  }
  co_return object;
}

QCoro::Task<json> ApiService::login(QString email, QString password) {
  const ordered_json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
  co_return co_await _postAuth(QStringLiteral("/api/auth/login"), compact(body), kLoginTimeoutText, false);
}

QCoro::Task<json> ApiService::register_(QString email, QString password, std::optional<QString> name) {
  ordered_json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
  body["name"] = name ? ordered_json(name->toStdString()) : ordered_json(nullptr);
  co_return co_await _postAuth(QStringLiteral("/api/auth/register"), compact(body), kLoginTimeoutText, true);
}

QCoro::Task<json> ApiService::verifyTotp(QString tempToken, QString code) {
  const ordered_json body = {{"tempToken", tempToken.toStdString()}, {"code", code.toStdString()}};
  co_return co_await _postAuth(QStringLiteral("/api/auth/totp/verify"), compact(body), kCodeTimeoutText,
                               false);
}

QCoro::Task<std::optional<json>> ApiService::getMe() {
  if (!token) co_return std::nullopt;
  const HttpResponse response =
      co_await HttpClient::send("GET", _url(QStringLiteral("/api/auth/me")), _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  co_return _decodeJsonObject(response);
}

QCoro::Task<std::vector<json>> ApiService::_getClients() {
  if (!token) co_return std::vector<json>{};
  const HttpResponse response =
      co_await HttpClient::send("GET", _url(QStringLiteral("/api/config/vless")), _authHeaders());
  if (response.status != 200) co_return std::vector<json>{};
  co_return objectList(requireObject(parseJson(bodyText(response)), "the client list answer"), "clients");
}

QCoro::Task<std::optional<QString>> ApiService::getConfig() {
  if (!token) co_return std::nullopt;
  const std::vector<json> clients = co_await _getClients();
  if (clients.empty()) co_return co_await createDevice();

  const auto id = clients.front().find("id");
  if (id == clients.front().end() || !id->is_string()) throwWrongKind("the client's \"id\"", "a string");
  // The identifier is one path segment, whatever characters it holds.
  const QString segment =
      QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id->get<std::string>())));
  const HttpResponse response = co_await HttpClient::send(
      "GET", _url(QStringLiteral("/api/config/vless/") + segment + QStringLiteral("?format=json")),
      _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  co_return configFrom(response);
}

QCoro::Task<std::optional<QString>> ApiService::createDevice() {
  if (!token) co_return std::nullopt;
  const ordered_json body = {{"name", kDeviceName}};
  const HttpResponse response =
      co_await HttpClient::send("POST", _url(QStringLiteral("/api/config/vless")), _authHeaders(true),
                                QByteArray::fromStdString(compact(body)));
  if (response.status != 200 && response.status != 201) co_return std::nullopt;
  co_return configFrom(response);
}

QCoro::Task<std::optional<json>> ApiService::getCurrentSubscription() {
  if (!token) co_return std::nullopt;
  const HttpResponse response =
      co_await HttpClient::send("GET", _url(QStringLiteral("/api/subscription/current")), _authHeaders());
  if (response.status != 200) co_return std::nullopt;
  const json object = requireObject(parseJson(bodyText(response)), "the subscription answer");
  const auto it = object.find("subscription");
  if (it == object.end() || it->is_null()) co_return std::nullopt;
  co_return requireObject(*it, "\"subscription\"");
}

QCoro::Task<std::vector<json>> ApiService::getPlans() {
  // The plan list is public: no headers at all, whatever the session.
  const HttpResponse response =
      co_await HttpClient::send("GET", _url(QStringLiteral("/api/subscription/plans")), {});
  if (response.status != 200) co_return std::vector<json>{};
  co_return objectList(requireObject(parseJson(bodyText(response)), "the plan list answer"), "plans");
}

QCoro::Task<std::vector<json>> ApiService::getPaymentHistory() {
  if (!token) co_return std::vector<json>{};
  const HttpResponse response =
      co_await HttpClient::send("GET", _url(QStringLiteral("/api/payments/history?take=8")), _authHeaders());
  if (response.status != 200) co_return std::vector<json>{};
  co_return objectList(requireObject(parseJson(bodyText(response)), "the payment history answer"),
                       "payments");
}

QCoro::Task<json> ApiService::_postPayment(QString path, std::string body) {
  const HttpResponse response =
      co_await HttpClient::send("POST", _url(path), _authHeaders(true), QByteArray::fromStdString(body));
  const QString text = bodyText(response);
  json object = requireObject(parseJson(text), "the payment answer");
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
      co_await HttpClient::send("POST", _url(QStringLiteral("/api/payments/crypto/confirm")),
                                _authHeaders(true), QByteArray::fromStdString(compact(body)));
  if (response.status == 200) co_return;
  const QString text = bodyText(response);
  throw AppError(errorOrBody(requireObject(parseJson(text), "the confirmation answer"), text));
}

QCoro::Task<void> ApiService::checkCryptoNow() {
  if (!token) co_return;
  // Only a transport failure matters; the answer is ignored.
  co_await HttpClient::send("POST", _url(QStringLiteral("/api/payments/crypto/check-now")), _authHeaders());
}

}  // namespace vesk
