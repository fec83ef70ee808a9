#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

// Carries encoded messages between the application library and the host over named channels. Both
// sides call it through this interface only, so the implementation of the host's copy is the one used.
class BinaryMessenger {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // Receives the answer; empty bytes when nothing handles the channel.
  using BinaryReply = std::function<void(Bytes reply)>;
  using BinaryMessageHandler = std::function<void(Bytes message, BinaryReply reply)>;

  virtual ~BinaryMessenger() = default;

  // Queues `message` for the handler of `channel`. Never runs the handler or `reply` before it returns.
  virtual void send(const std::string& channel, Bytes message, BinaryReply reply) = 0;
  // Installs the handler of `channel`; an empty function removes it.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace vesk
