#pragma once

#include "engine/encodable_value.h"

#include <optional>
#include <string>
#include <utility>

namespace vesk {

// A decoded answer to a method call: a success value, an error, or not-implemented (the empty reply).
struct MethodReply {
  enum class Kind { Success, Error, NotImplemented };

  Kind kind = Kind::NotImplemented;
  EncodableValue value;                     // Success
  std::string errorCode;                    // Error
  std::optional<std::string> errorMessage;  // Error; null on the wire when absent
  EncodableValue errorDetails;              // Error

  static MethodReply success(EncodableValue value) {
    MethodReply reply;
    reply.kind = Kind::Success;
    reply.value = std::move(value);
    return reply;
  }
  static MethodReply error(std::string code, std::optional<std::string> message = std::nullopt,
                           EncodableValue details = EncodableValue()) {
    MethodReply reply;
    reply.kind = Kind::Error;
    reply.errorCode = std::move(code);
    reply.errorMessage = std::move(message);
    reply.errorDetails = std::move(details);
    return reply;
  }
  static MethodReply notImplemented() { return MethodReply(); }

  friend bool operator==(const MethodReply&, const MethodReply&) = default;
};

}  // namespace vesk
