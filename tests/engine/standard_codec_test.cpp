// Qt-free: also meant for the Windows cross-build.
#include "engine/codec_error.h"
#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a value of exactly the given number of levels, counting the innermost number as one:
// depth 1 is 1 and depth 3 is [[1]].
EncodableValue nested(int depth) {
  EncodableValue value = 1;
  for (int i = 1; i < depth; ++i) value = EncodableList{value};
  return value;
}

// A realistic request that puts backslashes, Cyrillic text, a nested list, an integer and a bool
// into one map.
EncodableValue startRequest() {
  return EncodableMap{
      {"configPath", "C:\\Users\\u\\AppData\\Local\\Temp/veskvpn_singbox.json"},
      {"vpnServerIpv4", "203.0.113.7"},
      {"vpnServerIpv4List", EncodableList{"203.0.113.7", "198.51.100.2"}},
      {"systemMixedPort", 7890},
      {"applySystemProxy", false},
      {"windowsVpnBackend", "singbox"},
      {"singboxLogPath", "Путь/veskvpn_singbox.log"},
  };
}

TEST(StandardCodecTest, DecodesWhatItEncoded) {
  // Comparing with EXPECT_EQ works for NaN and -0.0 as well, because EncodableValue treats NaN as
  // equal to itself and tells the two zeros apart.
  const EncodableValue values[] = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(false),
      EncodableValue(std::numeric_limits<std::int32_t>::min()),
      EncodableValue(std::numeric_limits<std::int64_t>::max()),
      EncodableValue(-0.0),
      EncodableValue(std::numeric_limits<double>::quiet_NaN()),
      EncodableValue(12.9),
      EncodableValue(""),
      EncodableValue("Не удалось найти сетевой адаптер"),
      // around the size forms: one byte below 254, then 16-bit, then 32-bit
      EncodableValue(std::string(253, 'a')),
      EncodableValue(std::string(254, 'b')),
      EncodableValue(std::string(65535, 'c')),
      EncodableValue(std::string(65536, 'd')),
      EncodableValue(EncodableBytes{0, 255, 7}),
      EncodableValue(EncodableList{}),
      EncodableValue(EncodableMap{{1, "int key"}, {EncodableList{}, EncodableValue()}}),
      startRequest(),
      nested(StandardCodec::kMaxDepth),
  };
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(StandardCodec::decodeValue(StandardCodec::encodeValue(values[i])), values[i]) << "value #" << i;
  }
}

TEST(StandardCodecTest, WireFormatIsLittleEndianWithCompactSizes) {
  struct Case {
    EncodableValue value;
    Bytes bytes;
  };
  // A type byte comes first, then the content with its lowest byte first: 0x01020304 becomes 3
  // followed by 4, 3, 2, 1. Lists and maps give their count and then complete values, so [7, "x"]
  // is 12, 2, then 3, 7, 0, 0, 0 for the number and 7, 1, 'x' for the string.
  const Case cases[] = {
      {EncodableValue(), {0}},
      {EncodableValue(true), {1}},
      {EncodableValue(false), {2}},
      {EncodableValue(0x01020304), {3, 4, 3, 2, 1}},
      {EncodableValue(std::int64_t{-2}), {4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {EncodableValue(1.0), {6, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {EncodableValue("ab"), {7, 2, 'a', 'b'}},
      {EncodableValue(EncodableBytes{9}), {8, 1, 9}},
      {EncodableValue(EncodableList{7, "x"}), {12, 2, 3, 7, 0, 0, 0, 7, 1, 'x'}},
      {EncodableValue(EncodableMap{{"k", EncodableValue()}}), {13, 1, 7, 1, 'k', 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StandardCodec::encodeValue(c.value), c.bytes) << c.value;
    EXPECT_EQ(StandardCodec::decodeValue(c.bytes), c.value) << c.value;
  }
  // Sizes from 254 on take a 16-bit, and from 65536 on a 32-bit, little-endian size.
  const auto medium = StandardCodec::encodeValue(std::string(300, 'z'));
  // 300 is 0x012c, so the marker 254 is followed by 0x2c and 0x01.
  EXPECT_EQ(Bytes(medium.begin(), medium.begin() + 4), (Bytes{7, 254, 0x2c, 0x01}));
  const auto large = StandardCodec::encodeValue(std::string(65536, 'z'));
  // 65536 is 0x00010000, so the marker 255 is followed by 0, 0, 1, 0.
  EXPECT_EQ(Bytes(large.begin(), large.begin() + 6), (Bytes{7, 255, 0, 0, 1, 0}));
}

TEST(StandardCodecTest, RejectsMalformedValues) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Every value takes at least one byte, so a size or count beyond the remaining input can be
  // refused at once. The huge counts claim billions of bytes or items with a single byte left. The
  // map row claims two entries, which need at least four bytes, and has three.
  const Case cases[] = {
      {"empty input", {}},
      {"unknown type byte", {5}},
      {"unknown type byte past the known ones", {14}},
      {"truncated int32", {3, 1, 2, 3}},
      {"truncated int64", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"truncated double", {6, 0, 0}},
      {"string longer than the input", {7, 3, 'a', 'b'}},
      {"missing size", {7}},
      {"truncated 16-bit size", {7, 254, 1}},
      {"truncated 32-bit size", {8, 255, 1, 0}},
      {"huge 32-bit byte count", {8, 255, 0xff, 0xff, 0xff, 0xff, 0}},
      {"huge list count", {12, 255, 0xff, 0xff, 0xff, 0x7f, 0}},
      {"map count needs two bytes per entry", {13, 2, 0, 0, 0}},
      {"list missing an item", {12, 2, 0}},
      {"map missing a value", {13, 1, 0}},
      {"trailing bytes", {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(StandardCodec::decodeValue(c.bytes), CodecError) << c.what;
  }
}

TEST(StandardCodecTest, LimitsNesting) {
  // The limit is inclusive: kMaxDepth levels pass in both directions, and one more already fails
  // while encoding.
  EXPECT_NO_THROW(StandardCodec::decodeValue(StandardCodec::encodeValue(nested(StandardCodec::kMaxDepth))));
  EXPECT_THROW(StandardCodec::encodeValue(nested(StandardCodec::kMaxDepth + 1)), CodecError);
  // A deep input fails cleanly instead of exhausting the stack.
  Bytes deep(100000, StandardCodec::kList);
  // Every second byte becomes the count 1, so the input reads as 50000 lists, each holding the
  // next one.
  for (std::size_t i = 1; i < deep.size(); i += 2) deep[i] = 1;
  EXPECT_THROW(StandardCodec::decodeValue(deep), CodecError);
}

TEST(StandardCodecTest, RepeatedMapKeyKeepsTheLaterValue) {
  // A map of two entries, both with the key "k", holding the int32 values 1 and 2. Decoding
  // accepts the duplicate and keeps 2.
  const Bytes bytes{13, 2, 7, 1, 'k', 3, 1, 0, 0, 0, 7, 1, 'k', 3, 2, 0, 0, 0};
  EXPECT_EQ(StandardCodec::decodeValue(bytes), EncodableValue(EncodableMap{{"k", 2}}));
}

TEST(StandardCodecTest, MethodCallsRoundTrip) {
  const MethodCall call("startVpn", startRequest());
  EXPECT_EQ(StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(call)), call);
  const MethodCall bare("stopVpn");
  EXPECT_EQ(StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(bare)), bare);
  // The name is written as a string, type 7 and length 7, and the missing argument as a null, the
  // final 0. A call without arguments thus still has two parts.
  EXPECT_EQ(StandardCodec::encodeMethodCall(bare), (Bytes{7, 7, 's', 't', 'o', 'p', 'V', 'p', 'n', 0}));
}

TEST(StandardCodecTest, RejectsMalformedMethodCalls) {
  // A call is exactly one string and one value with nothing after them. In the last row the name
  // claims nine bytes while two are left.
  const Bytes cases[] = {
      {},                            // nothing
      {7, 1, 'a'},                   // no argument
      {3, 1, 0, 0, 0, 0},            // name is not a string
      {7, 1, 'a', 0, 0},             // trailing bytes
      {7, 9, 'a', 0},                // name longer than the input
  };
  for (const auto& bytes : cases) EXPECT_THROW(StandardCodec::decodeMethodCall(bytes), CodecError);
}

TEST(StandardCodecTest, EnvelopesRoundTrip) {
  const MethodReply replies[] = {
      MethodReply::success(EncodableMap{{"connected", true}}),
      MethodReply::success(EncodableValue()),
      MethodReply::error("INVALID_ARGS", "configPath required"),
      MethodReply::error("E", std::nullopt, EncodableList{1, "detail"}),
      MethodReply::notImplemented(),
  };
  for (const auto& reply : replies) {
    EXPECT_EQ(StandardCodec::decodeEnvelope(StandardCodec::encodeReply(reply)), reply);
  }
  // An unimplemented method is the empty envelope, the same bytes the messenger delivers when
  // nobody handles a channel. That lets the caller treat both cases alike.
  EXPECT_TRUE(StandardCodec::encodeReply(MethodReply::notImplemented()).empty());
  // An error envelope has the kind byte 1 and then code, message and details. Absent parts are
  // written as null, here the last two zeros, and never left out.
  EXPECT_EQ(StandardCodec::encodeErrorEnvelope("E", std::nullopt, EncodableValue()),
            (Bytes{1, 7, 1, 'E', 0, 0}));
}

TEST(StandardCodecTest, RejectsMalformedEnvelopes) {
  // The first byte tells success, 0, from error, 1. Success needs exactly one value after it and
  // an error exactly three, of which the code must be a string and the message a string or null.
  const Bytes cases[] = {
      {2, 0},                      // unknown kind
      {0},                         // success without a value
      {0, 0, 0},                   // trailing bytes
      {1, 0, 0, 0},                // code is not a string
      {1, 7, 1, 'E', 3, 1, 0, 0, 0, 0},  // message is neither a string nor null
      {1, 7, 1, 'E', 0},           // no details
  };
  for (const auto& bytes : cases) EXPECT_THROW(StandardCodec::decodeEnvelope(bytes), CodecError);
}

}  // namespace
}  // namespace vesk
