#pragma once

#include "engine/encodable_value.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vesk {

// The error answer of a method channel call: a code, an optional message and a details value.
class PlatformError : public std::exception {
 public:
  PlatformError(std::string code, std::optional<std::string> message, EncodableValue details)
      : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)),
        text_("PlatformError(" + code_ + ", " + (message_ ? *message_ : std::string("null")) + ")") {}

  const std::string& code() const noexcept { return code_; }
  const std::optional<std::string>& message() const noexcept { return message_; }
  const EncodableValue& details() const noexcept { return details_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string code_;
  std::optional<std::string> message_;
  EncodableValue details_;
  std::string text_;
};

}  // namespace vesk
