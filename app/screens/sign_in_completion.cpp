#include "app/screens/sign_in_completion.h"

#include "app/services/api_service.h"
#include "app/services/json_text_member.h"
#include "app/services/storage_service.h"

namespace vesk {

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
  co_await storage->setToken(token);
  co_await storage->persistUserFromAuthResponse(answer);
  co_await storage->clearConfigOnly();
  const QString deviceId = co_await storage->getOrCreateDeviceId();
  api->deviceId = deviceId;
  api->token = token;
  const std::optional<QString> config = co_await api->getConfig();
  if (config) co_await storage->setConfig(*config);
}

}  // namespace vesk
