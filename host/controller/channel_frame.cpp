#include "host/controller/channel_frame.h"

#include <algorithm>
#include <stdexcept>

#include "engine/codec_error.h"
#include "engine/standard_codec.h"

namespace vesk::controller {

namespace {

std::size_t ReadLength(std::span<const std::uint8_t, kFrameHeaderBytes> header) {
  return static_cast<std::size_t>(header[0]) | (static_cast<std::size_t>(header[1]) << 8) |
         (static_cast<std::size_t>(header[2]) << 16) | (static_cast<std::size_t>(header[3]) << 24);
}

bool SameBytes(const std::vector<std::uint8_t>& encoded, std::span<const std::uint8_t> message) {
  return std::ranges::equal(encoded, message);
}

}  // namespace

std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> message) {
  if (message.empty() || message.size() > kMaxFrameBytes) {
    throw std::length_error("a channel frame holds 1 to kMaxFrameBytes bytes");
  }
  const auto length = static_cast<std::uint32_t>(message.size());
  std::vector<std::uint8_t> frame;
  frame.reserve(kFrameHeaderBytes + message.size());
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

void FrameReader::Append(std::span<const std::uint8_t> chunk) {
  if (broken_ || chunk.empty()) return;
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  CheckHeader();
}

void FrameReader::CheckHeader() {
  if (buffer_.size() - start_ < kFrameHeaderBytes) return;
  const std::size_t length = ReadLength(std::span(buffer_).subspan(start_).first<kFrameHeaderBytes>());
  if (length == 0 || length > kMaxFrameBytes) {
    broken_ = true;
    std::vector<std::uint8_t>().swap(buffer_);
    start_ = 0;
  }
}

FrameReader::Status FrameReader::Next(std::vector<std::uint8_t>& message) {
  if (broken_) return Status::kBroken;
  const std::size_t available = buffer_.size() - start_;
  if (available < kFrameHeaderBytes) return Status::kNeedMore;
  const std::size_t length = ReadLength(std::span(buffer_).subspan(start_).first<kFrameHeaderBytes>());
  if (available - kFrameHeaderBytes < length) return Status::kNeedMore;
  const auto body = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + kFrameHeaderBytes);
  message.assign(body, body + static_cast<std::ptrdiff_t>(length));
  start_ += kFrameHeaderBytes + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  // The next frame's header may already be here; a bad one breaks the reader now, not after its body.
  CheckHeader();
  return Status::kFrame;
}

bool FrameReader::HasPartialFrame() const {
  return !broken_ && buffer_.size() > start_;
}

std::optional<MethodCall> DecodeCallFrame(std::span<const std::uint8_t> message,
                                          std::span<const std::string_view> knownMethods) {
  try {
    MethodCall call = StandardCodec::decodeMethodCall(message);
    if (std::ranges::find(knownMethods, call.methodName()) == knownMethods.end()) return std::nullopt;
    if (!SameBytes(StandardCodec::encodeMethodCall(call), message)) return std::nullopt;
    return call;
  } catch (const CodecError&) {
    return std::nullopt;
  }
}

std::optional<MethodReply> DecodeReplyFrame(std::span<const std::uint8_t> message) {
  if (message.empty()) return std::nullopt;
  try {
    MethodReply reply = StandardCodec::decodeEnvelope(message);
    if (!SameBytes(StandardCodec::encodeReply(reply), message)) return std::nullopt;
    return reply;
  } catch (const CodecError&) {
    return std::nullopt;
  }
}

}  // namespace vesk::controller
