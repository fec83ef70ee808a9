#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

// The text member `name` of a backend object: nothing when the value is no object, lacks the member or
// holds null. Any other kind than a string raises AppError with the malformed-answer text.
std::optional<QString> optionalTextMember(const nlohmann::json& object, const char* name);

}  // namespace vesk
