#pragma once

#include "engine/encodable_value.h"

#include <string>
#include <utility>

namespace vesk {

// One call on a method channel: a method name and one argument value (null when none).
class MethodCall {
 public:
  explicit MethodCall(std::string methodName, EncodableValue arguments = EncodableValue())
      : methodName_(std::move(methodName)), arguments_(std::move(arguments)) {}

  const std::string& methodName() const { return methodName_; }
  const EncodableValue& arguments() const { return arguments_; }

  friend bool operator==(const MethodCall&, const MethodCall&) = default;

 private:
  std::string methodName_;
  EncodableValue arguments_;
};

}  // namespace vesk
