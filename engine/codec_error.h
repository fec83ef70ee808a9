#pragma once

#include <stdexcept>
#include <string>

namespace vesk {

// Bytes that are not a valid encoding (truncated, unknown type, size past the end, too deep, trailing
// bytes), or a value that cannot be encoded.
class CodecError : public std::runtime_error {
 public:
  explicit CodecError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vesk
