#include "host/controller/channel_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "engine/standard_codec.h"
#include "host/controller/vpn_channel.h"

namespace vesk::testing {
namespace {

namespace ctl = vesk::controller;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::string_view, 3> kKnownMethods = {ctl::kStartVpnMethod, ctl::kStopVpnMethod,
                                                           ctl::kGetVpnTrafficStatsMethod};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

MethodCall StartCall() {
  EncodableMap arguments;
  arguments[EncodableValue("configPath")] =
      EncodableValue("C:\\Users\\u\\AppData\\Local\\Temp\\singbox_config.json");
  arguments[EncodableValue("backend")] = EncodableValue("singbox");
  arguments[EncodableValue("vpnServerIpv4List")] =
      EncodableValue(EncodableList{"203.0.113.7", "203.0.113.8"});
  arguments[EncodableValue("systemMixedPort")] = EncodableValue(std::int32_t{7890});
  arguments[EncodableValue("applySystemProxy")] = EncodableValue(false);
  return MethodCall(ctl::kStartVpnMethod, EncodableValue(std::move(arguments)));
}

struct Fed {
  std::vector<Bytes> messages;
  bool broken = false;
  bool partial = false;
};

// Appends each chunk and takes every frame it completes, as the pipe's reading loop does.
Fed Feed(const std::vector<Bytes>& chunks) {
  ctl::FrameReader reader;
  Fed fed;
  for (const Bytes& chunk : chunks) {
    reader.Append(chunk);
    Bytes message;
    ctl::FrameReader::Status status;
    while ((status = reader.Next(message)) == ctl::FrameReader::Status::kFrame)
      fed.messages.push_back(message);
    if (status == ctl::FrameReader::Status::kBroken) fed.broken = true;
  }
  fed.partial = reader.HasPartialFrame();
  return fed;
}

TEST(ChannelFrameTest, FramesSplitAtEveryByteArriveWhole) {
  const Bytes first = StandardCodec::encodeMethodCall(StartCall());
  const Bytes second = StandardCodec::encodeMethodCall(MethodCall(ctl::kStopVpnMethod));
  const Bytes stream = Concat({ctl::EncodeFrame(first), ctl::EncodeFrame(second)});
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    const Fed fed =
        Feed({Bytes(stream.begin(), stream.begin() + cut), Bytes(stream.begin() + cut, stream.end())});
    EXPECT_EQ(fed.messages, (std::vector<Bytes>{first, second})) << "cut at " << cut;
    EXPECT_FALSE(fed.broken);
    EXPECT_FALSE(fed.partial);
  }
  std::vector<Bytes> oneByteEach;
  for (std::uint8_t byte : stream) oneByteEach.push_back({byte});
  EXPECT_EQ(Feed(oneByteEach).messages, (std::vector<Bytes>{first, second}));
}

TEST(ChannelFrameTest, ReaderOutcomes) {
  const Bytes call = StandardCodec::encodeMethodCall(MethodCall(ctl::kStopVpnMethod));
  const Bytes frame = ctl::EncodeFrame(call);
  const Bytes largest(ctl::kMaxFrameBytes, 0x5a);
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::size_t messages;
    bool broken;
    bool partial;
  };
  const Case cases[] = {
      {"two frames in one chunk", {Concat({frame, frame})}, 2, false, false},
      {"largest frame", {ctl::EncodeFrame(largest)}, 1, false, false},
      // Refused from the header alone: nothing of the announced megabyte is waited for.
      {"length one above the largest", {Header(ctl::kMaxFrameBytes + 1)}, 0, true, false},
      {"length of four gigabytes", {Header(0xffffffff)}, 0, true, false},
      {"zero length", {Header(0)}, 0, true, false},
      {"zero length after a good frame", {Concat({frame, Header(0), frame})}, 1, true, false},
      {"oversized header behind a good frame", {frame, Header(ctl::kMaxFrameBytes + 1)}, 1, true, false},
      {"broken stays broken", {Header(0), frame, frame}, 0, true, false},
      {"cut inside the header", {Bytes(frame.begin(), frame.begin() + 3)}, 0, false, true},
      {"cut inside the body", {Bytes(frame.begin(), frame.end() - 1)}, 0, false, true},
      {"cut after a whole frame", {Concat({frame, Bytes(frame.begin(), frame.begin() + 5)})}, 1, false, true},
      {"header only", {Header(static_cast<std::uint32_t>(call.size()))}, 0, false, true},
      {"nothing", {}, 0, false, false},
  };
  for (const Case& c : cases) {
    const Fed fed = Feed(c.chunks);
    EXPECT_EQ(fed.messages.size(), c.messages) << c.name;
    EXPECT_EQ(fed.broken, c.broken) << c.name;
    EXPECT_EQ(fed.partial, c.partial) << c.name;
  }
  EXPECT_EQ(Feed({ctl::EncodeFrame(largest)}).messages.at(0), largest);
}

TEST(ChannelFrameTest, OnlyMessagesOfOneToTheLargestSizeGetAFrame) {
  EXPECT_EQ(ctl::EncodeFrame(Bytes{7}), (Bytes{1, 0, 0, 0, 7}));
  EXPECT_EQ(ctl::EncodeFrame(Bytes(300, 1)).at(1), 1);  // little-endian 300 = 2c 01
  EXPECT_THROW(ctl::EncodeFrame(Bytes{}), std::length_error);
  EXPECT_THROW(ctl::EncodeFrame(Bytes(ctl::kMaxFrameBytes + 1)), std::length_error);
}

TEST(ChannelFrameTest, StartCallCrossesThePipeUnchanged) {
  const MethodCall call = StartCall();
  const Fed fed = Feed({ctl::EncodeFrame(StandardCodec::encodeMethodCall(call))});
  ASSERT_EQ(fed.messages.size(), 1u);
  EXPECT_EQ(ctl::DecodeCallFrame(fed.messages[0], kKnownMethods), call);
}

TEST(ChannelFrameTest, CallsThatAreNotTakenWhole) {
  const Bytes stop = StandardCodec::encodeMethodCall(MethodCall(ctl::kStopVpnMethod));
  // "stopVpn" with a null argument: name = 07 07 "stopVpn", argument = 00.
  Bytes longSize = {StandardCodec::kString, 254, 7, 0};
  longSize.insert(longSize.end(), stop.begin() + 2, stop.end());
  const Bytes name(stop.begin(), stop.end() - 1);
  // {"b": 1, "a": 2}: keys out of the order the codec writes them in.
  const Bytes outOfOrder =
      Concat({name,
              {StandardCodec::kMap, 2, StandardCodec::kString, 1, 'b', StandardCodec::kTrue,
               StandardCodec::kString, 1, 'a', StandardCodec::kTrue}});
  const Bytes repeatedKey =
      Concat({name,
              {StandardCodec::kMap, 2, StandardCodec::kString, 1, 'a', StandardCodec::kTrue,
               StandardCodec::kString, 1, 'a', StandardCodec::kFalse}});
  const struct {
    const char* name;
    Bytes message;
  } cases[] = {
      {"garbage", {0xff, 0x13, 0x37}},
      {"cut short", Bytes(stop.begin(), stop.end() - 1)},
      // An argument that decodes, then more bytes: the codec refuses them, and so does the frame.
      {"trailing bytes", Concat({stop, {StandardCodec::kNull}})},
      {"unknown method",
       StandardCodec::encodeMethodCall(MethodCall("deleteEverything", EncodableValue(true)))},
      {"method of another channel", StandardCodec::encodeMethodCall(MethodCall("canOpen"))},
      {"name that is no string", Concat({StandardCodec::encodeValue(EncodableValue(std::int32_t{1})), {0}})},
      {"size written longer than needed", longSize},
      {"map keys out of order", outOfOrder},
      {"map key repeated", repeatedKey},
      {"a reply, not a call", StandardCodec::encodeReply(MethodReply::success(EncodableValue(true)))},
      {"empty", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ctl::DecodeCallFrame(c.message, kKnownMethods), std::nullopt) << c.name;
  // The control: the same pieces in the codec's own order decode.
  const Bytes inOrder = Concat({name,
                                {StandardCodec::kMap, 2, StandardCodec::kString, 1, 'a', StandardCodec::kTrue,
                                 StandardCodec::kString, 1, 'b', StandardCodec::kTrue}});
  EXPECT_TRUE(ctl::DecodeCallFrame(inOrder, kKnownMethods));
  EXPECT_TRUE(ctl::DecodeCallFrame(stop, kKnownMethods));
  EXPECT_EQ(ctl::DecodeCallFrame(stop, {}), std::nullopt);
}

TEST(ChannelFrameTest, RepliesCrossThePipeUnchanged) {
  EncodableMap connected;
  connected[EncodableValue("connected")] = EncodableValue(true);
  connected[EncodableValue("rxBytes")] = EncodableValue(std::int64_t{1} << 40);
  const MethodReply replies[] = {
      MethodReply::success(EncodableValue(std::move(connected))),
      MethodReply::success(EncodableValue()),
      MethodReply::error(ctl::kInvalidArgsChannelCode, std::string(ctl::kConfigPathRequired),
                         EncodableValue("d")),
      MethodReply::error("E", std::nullopt, EncodableValue(EncodableList{1, 2.5})),
  };
  for (const MethodReply& reply : replies) {
    const Fed fed = Feed({ctl::EncodeFrame(StandardCodec::encodeReply(reply))});
    ASSERT_EQ(fed.messages.size(), 1u);
    EXPECT_EQ(ctl::DecodeReplyFrame(fed.messages[0]), reply);
  }
}

TEST(ChannelFrameTest, RepliesThatAreNotTakenWhole) {
  const Bytes success = StandardCodec::encodeReply(MethodReply::success(EncodableValue(true)));
  const Bytes error = StandardCodec::encodeReply(MethodReply::error("E", "m"));
  const struct {
    const char* name;
    Bytes message;
  } cases[] = {
      {"empty (not implemented)", {}},
      {"unknown reply kind", {2, StandardCodec::kNull}},
      {"garbage", {0, 0xee}},
      {"trailing bytes after success", Concat({success, {0}})},
      {"trailing bytes after error", Concat({error, {0}})},
      {"error message neither text nor null", {1, StandardCodec::kString, 1, 'E', StandardCodec::kTrue, 0}},
      {"cut short", Bytes(error.begin(), error.end() - 1)},
      {"size written longer than needed", {1, StandardCodec::kString, 254, 1, 0, 'E', 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ctl::DecodeReplyFrame(c.message), std::nullopt) << c.name;
  EXPECT_TRUE(ctl::DecodeReplyFrame(success));
  EXPECT_TRUE(ctl::DecodeReplyFrame(error));
}

}  // namespace
}  // namespace vesk::testing
