// Bytes as the pipe delivers them, in chunks whose sizes the first byte chooses. The frames found must not
// depend on where the chunks were cut, stay within the bounds, and every call or reply taken from them
// must be the codec's own encoding of a known method's call or of a reply.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "engine/standard_codec.h"
#include "host/controller/channel_frame.h"
#include "host/controller/vpn_channel.h"

namespace {

using namespace vesk;
using namespace vesk::controller;

constexpr std::array<std::string_view, 4> kKnownMethods = {
    kStartVpnMethod, kStopVpnMethod, kGetVpnTrafficStatsMethod, kHasUsableNetworkMethod};

void check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  std::vector<std::vector<std::uint8_t>> messages;
  bool broken = false;
  bool partial = false;
};

Outcome Read(std::span<const std::uint8_t> bytes, std::size_t chunkSize) {
  FrameReader reader;
  Outcome outcome;
  for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
    reader.Append(bytes.subspan(at, std::min(chunkSize, bytes.size() - at)));
    std::vector<std::uint8_t> message;
    FrameReader::Status status;
    while ((status = reader.Next(message)) == FrameReader::Status::kFrame)
      outcome.messages.push_back(message);
    outcome.broken = status == FrameReader::Status::kBroken;
  }
  outcome.partial = reader.HasPartialFrame();
  check(!(outcome.broken && outcome.partial));
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const Outcome chunked = Read(stream, data[0] % 16 + 1);
  const Outcome whole = Read(stream, stream.size() + 1);
  check(chunked.messages == whole.messages);
  check(chunked.broken == whole.broken);
  check(chunked.partial == whole.partial);

  for (const auto& message : whole.messages) {
    check(!message.empty() && message.size() <= kMaxFrameBytes);
    check(EncodeFrame(message).size() == kFrameHeaderBytes + message.size());
    if (const auto call = DecodeCallFrame(message, kKnownMethods)) {
      check(std::ranges::find(kKnownMethods, call->methodName()) != kKnownMethods.end());
      check(StandardCodec::encodeMethodCall(*call) == message);
    }
    if (const auto reply = DecodeReplyFrame(message)) {
      check(reply->kind != MethodReply::Kind::NotImplemented);
      check(StandardCodec::encodeReply(*reply) == message);
    }
  }
  // The message itself as a call and as a reply, without a frame around it.
  (void)DecodeCallFrame(stream, kKnownMethods);
  (void)DecodeReplyFrame(stream);
  return 0;
}
