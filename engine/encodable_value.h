#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

class EncodableValue;

using EncodableBytes = std::vector<std::uint8_t>;
using EncodableList = std::vector<EncodableValue>;
// Keys are values: a peer may send a non-string key, and receivers that need strings must check.
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// One value that crosses a method channel: null, bool, int32, int64, double, UTF-8 string, bytes, list,
// or map. int32 and int64 stay distinct, as the codec keeps them.
class EncodableValue {
 public:
  enum class Type { Null, Bool, Int32, Int64, Double, String, Bytes, List, Map };
  using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                               EncodableBytes, EncodableList, EncodableMap>;

  EncodableValue() = default;
  EncodableValue(std::nullptr_t) {}
  // Only a real bool becomes a bool: a pointer must not silently turn into true.
  template <typename T>
    requires std::same_as<T, bool>
  EncodableValue(T value) : value_(value) {}
  EncodableValue(std::int32_t value) : value_(value) {}
  EncodableValue(std::int64_t value) : value_(value) {}
  EncodableValue(double value) : value_(value) {}
  EncodableValue(std::string value) : value_(std::move(value)) {}
  EncodableValue(std::string_view value) : value_(std::string(value)) {}
  EncodableValue(const char* value) : value_(std::string(value)) {}
  EncodableValue(EncodableBytes value) : value_(std::move(value)) {}
  EncodableValue(EncodableList value) : value_(std::move(value)) {}
  EncodableValue(EncodableMap value) : value_(std::move(value)) {}

  Type type() const { return static_cast<Type>(value_.index()); }
  bool isNull() const { return type() == Type::Null; }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  T* getIf() {
    return std::get_if<T>(&value_);
  }

  // An int32 or an int64, widened; nothing for any other kind.
  std::optional<std::int64_t> integer() const;

  // For a map value: the entry under the string key; nullptr when absent or when this is not a map.
  const EncodableValue* find(std::string_view key) const;

  // For a map whose keys are all strings: the same entries keyed by std::string; nothing otherwise.
  std::optional<std::map<std::string, EncodableValue>> toStringKeyedMap() const;

  const Variant& variant() const { return value_; }

  // A total order, so any value can be a map key: first by kind, then by value. Doubles follow the
  // IEEE total order, so NaN equals itself and -0.0 sorts before 0.0.
  friend std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b);
  friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return (a <=> b) == 0; }

 private:
  Variant value_;
};

// A compact JSON-like text for logs and test messages.
std::ostream& operator<<(std::ostream& out, const EncodableValue& value);

}  // namespace vesk
