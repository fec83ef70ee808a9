#pragma once

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_call.h"
#include "engine/method_reply.h"
#include "engine/method_result.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

namespace vesk {

// A named channel of method calls in the standard codec over a messenger.
// Host side: setMethodCallHandler; the handler answers through the MethodResult, exactly once, before or
// after it returns. Bytes that are not a method call are answered with the error kBadMessageCode.
// App side: invokeMethod.
class MethodChannel {
 public:
  static constexpr const char* kBadMessageCode = "BAD_MESSAGE";

  using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

  MethodChannel(BinaryMessenger* messenger, std::string name);

  const std::string& name() const { return name_; }

  // An empty handler removes it; calls then get the not-implemented answer.
  void setMethodCallHandler(MethodCallHandler handler) const;

  // The result of the call, or PlatformError for an error answer, or MissingPluginError when nothing
  // implements the method (no messenger, no handler, or the not-implemented answer). A reply that does
  // not decode throws CodecError. Needs neither this channel nor the arguments to outlive the call.
  QCoro::Task<EncodableValue> invokeMethod(std::string method, EncodableValue arguments = EncodableValue()) const;

  // The same call with a callback that receives the decoded reply; a reply that does not decode is
  // reported as the error kBadMessageCode.
  void invokeMethod(const std::string& method, const EncodableValue& arguments,
                    std::function<void(MethodReply)> onReply) const;

 private:
  BinaryMessenger* messenger_;
  std::string name_;
};

}  // namespace vesk
