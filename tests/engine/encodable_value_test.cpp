// Qt-free: also meant for the Windows cross-build.
#include "engine/encodable_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace vesk {
namespace {

// The C++ type of the constructor argument picks the kind, so a plain 7 is an int32 and an int64
// has to be spelled out.
TEST(EncodableValueTest, KeepsEachKindDistinct) {
  EXPECT_EQ(EncodableValue().type(), EncodableValue::Type::Null);
  EXPECT_EQ(EncodableValue(true).type(), EncodableValue::Type::Bool);
  EXPECT_EQ(EncodableValue(7).type(), EncodableValue::Type::Int32);
  EXPECT_EQ(EncodableValue(std::int64_t{7}).type(), EncodableValue::Type::Int64);
  EXPECT_EQ(EncodableValue(7.0).type(), EncodableValue::Type::Double);
  // A string literal has to end up as a String: by language rules a pointer converts to bool more
  // readily than to a class such as std::string.
  EXPECT_EQ(EncodableValue("7").type(), EncodableValue::Type::String);
  EXPECT_EQ(EncodableValue(EncodableBytes{7}).type(), EncodableValue::Type::Bytes);
  EXPECT_EQ(EncodableValue(EncodableList{}).type(), EncodableValue::Type::List);
  EXPECT_EQ(EncodableValue(EncodableMap{}).type(), EncodableValue::Type::Map);
  // The same number as int32 and as int64 are different values.
  EXPECT_NE(EncodableValue(7), EncodableValue(std::int64_t{7}));
  EXPECT_NE(EncodableValue(false), EncodableValue());
}

TEST(EncodableValueTest, IntegerAcceptsBothWidthsOnly) {
  EXPECT_EQ(EncodableValue(7890).integer(), 7890);
  // 1 << 40 does not fit in 32 bits, so this value would be cut if integer() narrowed its result.
  EXPECT_EQ(EncodableValue(std::int64_t{1} << 40).integer(), std::int64_t{1} << 40);
  EXPECT_EQ(EncodableValue(7890.0).integer(), std::nullopt);
  EXPECT_EQ(EncodableValue("7890").integer(), std::nullopt);
}

TEST(EncodableValueTest, FindLooksUpStringKeysOfMaps) {
  const EncodableValue map(EncodableMap{{"configPath", "/tmp/c.json"}, {7, "seven"}});
  ASSERT_NE(map.find("configPath"), nullptr);
  EXPECT_EQ(*map.find("configPath"), EncodableValue("/tmp/c.json"));
  EXPECT_EQ(map.find("missing"), nullptr);
  EXPECT_EQ(map.find("7"), nullptr);  // the key 7 is an int32, not the string "7"
  // Calling find() on a value that is not a map gives a null pointer, the same as a missing key.
  EXPECT_EQ(EncodableValue("configPath").find("configPath"), nullptr);
}

TEST(EncodableValueTest, StringKeyedMapRejectsOtherKeys) {
  const EncodableValue good(EncodableMap{{"connected", false}, {"error", "x"}});
  auto converted = good.toStringKeyedMap();
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->size(), 2u);
  EXPECT_EQ(converted->at("connected"), EncodableValue(false));

  // One key of another kind fails the whole conversion; the entry is not silently left out.
  EXPECT_FALSE(EncodableValue(EncodableMap{{"connected", false}, {1, "x"}}).toStringKeyedMap());
  EXPECT_FALSE(EncodableValue(EncodableList{}).toStringKeyedMap());
}

TEST(EncodableValueTest, OrderIsTotalSoAnyValueCanBeAKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Plain doubles say NaN != NaN and 0.0 == -0.0. The value type turns both around, because a NaN
  // key could otherwise never be found again in a map.
  EXPECT_EQ(EncodableValue(nan), EncodableValue(nan));
  EXPECT_NE(EncodableValue(0.0), EncodableValue(-0.0));
  EncodableMap map;
  // Five assignments leave three entries, since the second NaN and the second equal list overwrite
  // the first ones. That is why the NaN key holds 2 below.
  map[EncodableValue(nan)] = 1;
  map[EncodableValue(nan)] = 2;
  map[EncodableValue(EncodableList{1, "a"})] = 3;
  map[EncodableValue(EncodableList{1, "a"})] = 4;
  map[EncodableValue(EncodableMap{{"k", 1}})] = 5;
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map[EncodableValue(nan)], EncodableValue(2));
  // Kinds order before values: every int32 sorts before every int64.
  EXPECT_LT(EncodableValue(100), EncodableValue(std::int64_t{1}));
  // A list that is a prefix of another sorts first.
  EXPECT_LT(EncodableValue(EncodableList{1}), EncodableValue(EncodableList{1, 2}));
}

TEST(EncodableValueTest, PrintsReadableText) {
  std::ostringstream out;
  // An int64 prints with the suffix L, so the two integer widths can be told apart in the text.
  out << EncodableValue(EncodableMap{{"a", EncodableList{1, std::int64_t{2}, true, EncodableValue()}}});
  EXPECT_EQ(out.str(), R"({"a": [1, 2L, true, null]})");
}

}  // namespace
}  // namespace vesk
