/*
 * Puts a four-byte call number, lowest byte first, before a body and takes it off again:
 * 0x01020304 travels as 04 03 02 01 whatever the machine's byte order.
 */
#include "host/service/tunnel_pipe_message.h"

namespace vesk::service {

std::vector<std::uint8_t> EncodePipeMessage(std::uint32_t callId, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> message{std::uint8_t(callId), std::uint8_t(callId >> 8), std::uint8_t(callId >> 16),
                                    std::uint8_t(callId >> 24)};
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// The returned body is a view into message, so it lives only as long as those bytes; four bytes
// exactly give an empty body.
std::optional<PipeMessage> SplitPipeMessage(std::span<const std::uint8_t> message) {
  if (message.size() < 4) return std::nullopt;
  const std::uint32_t callId = std::uint32_t(message[0]) | std::uint32_t(message[1]) << 8 |
                               std::uint32_t(message[2]) << 16 | std::uint32_t(message[3]) << 24;
  return PipeMessage{callId, message.subspan(4)};
}

}  // namespace vesk::service
