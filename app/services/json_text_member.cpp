#include "app/services/json_text_member.h"

#include "app/foundation/app_error.h"
#include "app/services/network_json.h"

namespace vesk {

std::optional<QString> optionalTextMember(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) {
    throw AppError(malformedAnswerText());
  }
  return QString::fromStdString(member->get<std::string>());
}

}  // namespace vesk
