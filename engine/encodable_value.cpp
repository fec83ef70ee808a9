#include "engine/encodable_value.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

namespace vesk {

std::optional<std::int64_t> EncodableValue::integer() const {
  if (const auto* v = getIf<std::int32_t>()) return *v;
  if (const auto* v = getIf<std::int64_t>()) return *v;
  return std::nullopt;
}

const EncodableValue* EncodableValue::find(std::string_view key) const {
  const auto* map = getIf<EncodableMap>();
  if (!map) return nullptr;
  auto it = map->find(EncodableValue(key));
  return it == map->end() ? nullptr : &it->second;
}

std::optional<std::map<std::string, EncodableValue>> EncodableValue::toStringKeyedMap() const {
  const auto* map = getIf<EncodableMap>();
  if (!map) return std::nullopt;
  std::map<std::string, EncodableValue> result;
  for (const auto& [key, value] : *map) {
    const auto* text = key.getIf<std::string>();
    if (!text) return std::nullopt;
    result.emplace(*text, value);
  }
  return result;
}

namespace {

struct Compare {
  template <typename T>
  std::strong_ordering operator()(const T& a, const T& b) const {
    if constexpr (std::is_same_v<T, std::monostate>) {
      return std::strong_ordering::equal;
    } else if constexpr (std::is_same_v<T, double>) {
      return std::strong_order(a, b);
    } else if constexpr (std::is_same_v<T, EncodableMap>) {
      auto ai = a.begin();
      auto bi = b.begin();
      for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
        if (auto c = ai->first <=> bi->first; c != 0) return c;
        if (auto c = ai->second <=> bi->second; c != 0) return c;
      }
      return a.size() <=> b.size();
    } else if constexpr (std::is_same_v<T, EncodableList>) {
      return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    } else {
      return a <=> b;
    }
  }
};

void writeText(std::ostream& out, const std::string& text) {
  out << std::quoted(text);
}

}  // namespace

std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b) {
  if (auto c = a.value_.index() <=> b.value_.index(); c != 0) return c;
  return std::visit(
      [&](const auto& left) -> std::strong_ordering {
        using T = std::decay_t<decltype(left)>;
        return Compare{}(left, std::get<T>(b.value_));
      },
      a.value_);
}

std::ostream& operator<<(std::ostream& out, const EncodableValue& value) {
  switch (value.type()) {
    case EncodableValue::Type::Null:
      return out << "null";
    case EncodableValue::Type::Bool:
      return out << (*value.getIf<bool>() ? "true" : "false");
    case EncodableValue::Type::Int32:
      return out << *value.getIf<std::int32_t>();
    case EncodableValue::Type::Int64:
      return out << *value.getIf<std::int64_t>() << "L";
    case EncodableValue::Type::Double:
      return out << *value.getIf<double>();
    case EncodableValue::Type::String:
      writeText(out, *value.getIf<std::string>());
      return out;
    case EncodableValue::Type::Bytes:
      return out << "bytes[" << value.getIf<EncodableBytes>()->size() << "]";
    case EncodableValue::Type::List: {
      out << "[";
      const char* separator = "";
      for (const auto& item : *value.getIf<EncodableList>()) {
        out << separator << item;
        separator = ", ";
      }
      return out << "]";
    }
    case EncodableValue::Type::Map: {
      out << "{";
      const char* separator = "";
      for (const auto& [key, item] : *value.getIf<EncodableMap>()) {
        out << separator << key << ": " << item;
        separator = ", ";
      }
      return out << "}";
    }
  }
  return out;
}

}  // namespace vesk
