#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vesk {

class ApiService;
class StorageService;

// The "token" member of a sign-in answer: a string, or nothing when it is absent or null. Any other kind
// raises AppError.
std::optional<QString> tokenOfAnswer(const nlohmann::json& answer);

// Stores a completed sign-in, strictly in this order: the token, the answer's user, no configuration of a
// former session, the device id and the token into `api`, then this device's configuration as the backend
// gives it (stored also when empty). The login and registration screens share it.
QCoro::Task<void> completeSignIn(std::shared_ptr<ApiService> api, std::shared_ptr<StorageService> storage,
                                 QString token, nlohmann::json answer);

// The text a screen shows for a caught failure: its message without the first "Exception: ".
QString errorTextOf(const std::exception& error);

}  // namespace vesk
