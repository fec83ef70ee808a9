#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vesk {

class ApiService;
class StorageService;

// Shown when the backend accepted a sign-in but sent no session token.
inline constexpr char kNoTokenMessage[] =
    QT_TRANSLATE_NOOP("SignInForm", "Сервер не вернул токен. Попробуйте ещё раз.");

// The "token" member of a sign-in answer: a string, or nothing when it is absent or null. Any other kind
// raises AppError.
std::optional<QString> tokenOfAnswer(const nlohmann::json& answer);

// Stores a completed sign-in, strictly in this order: no configuration of a former session, the device id
// and the token into `api`, this device's configuration as the backend gives it (stored also when empty),
// the answer's user, and the token last. Any failure clears what was stored and passes on, so the user
// stays signed out and sees the error. The login and registration screens share it.
QCoro::Task<void> completeSignIn(std::shared_ptr<ApiService> api, std::shared_ptr<StorageService> storage,
                                 QString token, nlohmann::json answer);

// completeSignIn with the answer's token; false, storing nothing, when the answer carries none. A session
// the backend opened is stored even when the page that asked for it has gone meanwhile.
QCoro::Task<bool> storeSignIn(std::shared_ptr<ApiService> api, std::shared_ptr<StorageService> storage,
                              nlohmann::json answer);

}  // namespace vesk
