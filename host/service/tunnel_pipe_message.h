#pragma once

// What one frame on the tunnel pipe carries: the call's number, chosen by the window's side (4 bytes,
// little-endian), then the call or its reply in the engine's standard codec. The number pairs a reply with
// its call: the service answers calls nested in a running start's waits, so replies can overtake.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::service {

struct PipeMessage {
  std::uint32_t callId = 0;
  std::span<const std::uint8_t> body;
};

std::vector<std::uint8_t> EncodePipeMessage(std::uint32_t callId, std::span<const std::uint8_t> body);
// Nothing when the message is shorter than its number.
std::optional<PipeMessage> SplitPipeMessage(std::span<const std::uint8_t> message);

}  // namespace vesk::service
