#include "app/screens/sign_in_completion.h"

#include <exception>

#include "app/foundation/app_error.h"
#include "app/services/api_service.h"
#include "app/services/diagnostic_log.h"
#include "app/services/json_text_member.h"
#include "app/services/storage_service.h"

namespace vesk {

namespace {

// Back to signed out after a failed sign-in; a store that fails here too keeps the first failure's text.
QCoro::Task<void> dropSession(std::shared_ptr<StorageService> storage) {
  try {
    co_await storage->clear();
  } catch (const std::exception& e) {
    DiagnosticLog::add(QStringLiteral("session.signin: cleanup failed ") + errorTextOf(e));
  }
}

}  // namespace

std::optional<QString> tokenOfAnswer(const nlohmann::json& answer) {
  return optionalTextMember(answer, "token");
}

QCoro::Task<bool> storeSignIn(std::shared_ptr<ApiService> api, std::shared_ptr<StorageService> storage,
                              nlohmann::json answer) {
  const std::optional<QString> token = tokenOfAnswer(answer);
  if (!token) co_return false;
  co_await completeSignIn(std::move(api), std::move(storage), *token, std::move(answer));
  co_return true;
}

QCoro::Task<void> completeSignIn(std::shared_ptr<ApiService> api, std::shared_ptr<StorageService> storage,
                                 QString token, nlohmann::json answer) {
  std::exception_ptr failure;
  try {
    co_await storage->clearConfigOnly();
    const QString deviceId = co_await storage->getOrCreateDeviceId();
    api->deviceId = deviceId;
    api->token = token;
    const std::optional<QString> config = co_await api->getConfig();
    if (config) co_await storage->setConfig(*config);
    co_await storage->persistUserFromAuthResponse(answer);
    // Last: a stored token is what makes the next start signed in.
    co_await storage->setToken(token);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  api->token.reset();
  // What this attempt stored goes too; the failure itself is what the screen shows.
  co_await dropSession(storage);
  std::rethrow_exception(failure);
}

}  // namespace vesk
