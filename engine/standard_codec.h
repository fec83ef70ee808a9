#pragma once

#include "engine/encodable_value.h"
#include "engine/method_call.h"
#include "engine/method_reply.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

// The standard binary codec of the method channels. Every value starts with a type byte; numbers are
// little-endian and unaligned; strings, bytes, lists and maps carry a size: one byte below 254, else
// 254 and a 16-bit size, or 255 and a 32-bit size.
//   method call = value(name as string) value(argument)
//   reply       = 0 value(result)
//               | 1 value(code as string) value(message as string or null) value(details)
//               | nothing at all: not implemented
// Decoding throws CodecError on any malformed input: it checks every size against the bytes that remain
// before it allocates, limits nesting to kMaxDepth and refuses trailing bytes.
class StandardCodec {
 public:
  static constexpr int kMaxDepth = 64;

  enum TypeByte : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kDouble = 6,
    kString = 7,
    kBytes = 8,
    kList = 12,
    kMap = 13,
  };

  static std::vector<std::uint8_t> encodeValue(const EncodableValue& value);
  static EncodableValue decodeValue(std::span<const std::uint8_t> bytes);

  static std::vector<std::uint8_t> encodeMethodCall(const MethodCall& call);
  static MethodCall decodeMethodCall(std::span<const std::uint8_t> bytes);

  static std::vector<std::uint8_t> encodeSuccessEnvelope(const EncodableValue& result);
  static std::vector<std::uint8_t> encodeErrorEnvelope(const std::string& code,
                                                       const std::optional<std::string>& message,
                                                       const EncodableValue& details);
  static std::vector<std::uint8_t> encodeReply(const MethodReply& reply);
  // An empty input is the not-implemented reply.
  static MethodReply decodeEnvelope(std::span<const std::uint8_t> bytes);
};

}  // namespace vesk
