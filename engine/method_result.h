#pragma once

#include "engine/encodable_value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The answer slot of one incoming method call. Answer it exactly once, now or later; a second answer is
// a programming error (an assertion in debug builds, ignored otherwise). A result destroyed without an
// answer sends the error kUnansweredCode, so the caller never waits forever.
class MethodResult {
 public:
  static constexpr const char* kUnansweredCode = "UNANSWERED";
  static constexpr const char* kEncodeFailedCode = "ENCODE_FAILED";

  // Receives the encoded reply envelope, once.
  using ReplySink = std::function<void(std::vector<std::uint8_t> envelope)>;

  explicit MethodResult(ReplySink sink);
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void Success(const EncodableValue& result = EncodableValue());
  void Error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
             const EncodableValue& details = EncodableValue());
  void NotImplemented();

  bool answered() const { return answered_; }

 private:
  bool claim();
  void send(std::vector<std::uint8_t> envelope);

  ReplySink sink_;
  bool answered_ = false;
};

}  // namespace vesk
