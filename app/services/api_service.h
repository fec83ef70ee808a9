#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/services/http_client.h"

namespace vesk {

// The service's own origin, the default of the build-time setting API_URL.
inline constexpr char kProductionOrigin[] = VESK_PRODUCTION_ORIGIN;
// The backend a developer runs on this machine (tools/dev_backend); used when API_URL normalises to nothing.
inline constexpr char kDevelopmentOrigin[] = "http://127.0.0.1:3002";
// The configured backend address as built.
inline constexpr char kConfiguredApiUrl[] = VESK_API_URL;
// Sign-in, registration and the code check give up after this long.
inline constexpr std::chrono::milliseconds kAuthTimeLimit = std::chrono::seconds(90);

// Client of the VeskVPN backend's REST interface. One request per operation (two for getConfig), no cache,
// no retries. The owner puts the session token and the device identifier into the two fields; the client
// never changes them. Backend objects come back as JSON values read by member name. An answer that cannot
// be read (charset, JSON syntax, nesting, a member of the wrong kind) raises the malformed-answer text with
// the operation's name, never the reader's own message.
//
// Coroutines capture `this`: the instance must outlive every operation started on it.
class ApiService {
 public:
  explicit ApiService(QString apiUrl = QString::fromUtf8(kConfiguredApiUrl),
                      std::chrono::milliseconds authTimeLimit = kAuthTimeLimit,
                      std::chrono::milliseconds inactivityLimit = kInactivityLimit);

  std::optional<QString> token;     // bearer token; null = nobody signed in
  std::optional<QString> deviceId;  // "X-Device-Id" and the payments' "deviceId" when not empty

  QCoro::Task<nlohmann::json> login(QString email, QString password);
  // `register` is a C++ keyword; the trailing underscore keeps the name otherwise.
  QCoro::Task<nlohmann::json> register_(QString email, QString password, std::optional<QString> name);
  QCoro::Task<nlohmann::json> verifyTotp(QString tempToken, QString code);

  QCoro::Task<std::optional<nlohmann::json>> getMe();
  QCoro::Task<std::optional<QString>> getConfig();
  QCoro::Task<std::optional<QString>> createDevice();
  QCoro::Task<std::optional<nlohmann::json>> getCurrentSubscription();
  QCoro::Task<std::vector<nlohmann::json>> getPlans();
  QCoro::Task<std::vector<nlohmann::json>> getPaymentHistory();

  QCoro::Task<nlohmann::json> createCardPayment(QString plan);
  QCoro::Task<nlohmann::json> createCryptoPayment(QString plan, QString currency);
  QCoro::Task<void> confirmCryptoPayment(QString paymentId);
  QCoro::Task<void> checkCryptoNow();

 private:
  friend struct ApiServiceProbe;  // tests reach the private helpers through it

  QCoro::Task<std::vector<nlohmann::json>> _getClients();

  QString _baseUrl() const;
  QUrl _url(const QString& path) const;
  HttpHeaders _authHeaders(bool jsonBody = false) const;
  bool _hasDeviceId() const;

  // One request to the backend: answers up to kBackendAnswerLimit, same-origin redirects only, and the
  // inactivity limit when there is no time limit.
  QCoro::Task<HttpResponse> _send(QByteArray method, QString path, HttpHeaders headers, std::string body = {},
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // The sign-in family: JSON POST under the time limit; the answer must be an object whatever the status.
  QCoro::Task<nlohmann::json> _postAuth(QString path, std::string body, QString timeoutMessage, QString operation,
                                        bool createdIsSuccess);
  // The payment family: JSON POST without a time limit; errors in the second style.
  QCoro::Task<nlohmann::json> _postPayment(QString path, std::string body);

  // `operation` names the request in the malformed-answer text.
  static nlohmann::json _decodeJsonObject(const HttpResponse& response, const QString& operation);
  static QString _httpHint(int status);

  QString apiUrl_;
  std::chrono::milliseconds authTimeLimit_;
  std::chrono::milliseconds inactivityLimit_;
};

}  // namespace vesk
