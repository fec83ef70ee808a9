#pragma once

// The tunnel channel's messages on the service's named pipe: each one a frame of a 4-byte little-endian
// length and the message in the standard codec, unchanged. Both ends read the other as untrusted: a
// frame is bounded, and a message is taken only when it is exactly what the codec writes for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/method_call.h"
#include "engine/method_reply.h"

namespace vesk::controller {

inline constexpr std::size_t kFrameHeaderBytes = 4;
inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;

// The frame of one message of 1..kMaxFrameBytes bytes; throws std::length_error for any other size.
// The codec's not-implemented reply is the empty message and so has no frame: a side that meets an
// unknown method says so with an error reply or by ending the connection.
std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> message);

// Cuts the bytes read from a pipe, in chunks of any size, into messages. Call Next until it answers
// kNeedMore before appending the next chunk: the reader then holds at most one frame and one chunk.
class FrameReader {
 public:
  enum class Status { kNeedMore, kFrame, kBroken };

  void Append(std::span<const std::uint8_t> chunk);
  // kFrame moves the next whole message into `message`. kBroken (a length of zero or above
  // kMaxFrameBytes) is final: the reader drops what it held and ignores anything appended later.
  Status Next(std::vector<std::uint8_t>& message);

  // Bytes of a frame that has not arrived whole: a connection that ends now was cut off mid-frame.
  bool HasPartialFrame() const;
  bool IsBroken() const { return broken_; }

 private:
  // Breaks the reader when the buffered header announces a length no frame may have, before any of
  // that length is waited for.
  void CheckHeader();

  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // first byte of buffer_ not yet handed out
  bool broken_ = false;
};

// The call in a frame's message, or nothing when it does not decode, is not the codec's own encoding
// of what it decodes to (trailing bytes, a map key repeated or out of order, a size written longer than
// needed), or names a method outside `knownMethods`. Only memory exhaustion propagates.
std::optional<MethodCall> DecodeCallFrame(std::span<const std::uint8_t> message,
                                          std::span<const std::string_view> knownMethods);

// The success or error reply in a frame's message, under the same rules; an empty message (the
// not-implemented reply, which no frame carries) gives nothing too.
std::optional<MethodReply> DecodeReplyFrame(std::span<const std::uint8_t> message);

}  // namespace vesk::controller
