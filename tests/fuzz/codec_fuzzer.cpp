// Feeds arbitrary bytes to the three decoders of the standard codec. Anything that decodes must encode
// again and decode to an equal value; anything else must fail with CodecError, within bounds.
#include "engine/codec_error.h"
#include "engine/standard_codec.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void value(std::span<const std::uint8_t> bytes) {
  try {
    const vesk::EncodableValue decoded = vesk::StandardCodec::decodeValue(bytes);
    check(vesk::StandardCodec::decodeValue(vesk::StandardCodec::encodeValue(decoded)) == decoded);
  } catch (const vesk::CodecError&) {
  }
}

void methodCall(std::span<const std::uint8_t> bytes) {
  try {
    const vesk::MethodCall decoded = vesk::StandardCodec::decodeMethodCall(bytes);
    check(vesk::StandardCodec::decodeMethodCall(vesk::StandardCodec::encodeMethodCall(decoded)) == decoded);
  } catch (const vesk::CodecError&) {
  }
}

void envelope(std::span<const std::uint8_t> bytes) {
  try {
    const vesk::MethodReply decoded = vesk::StandardCodec::decodeEnvelope(bytes);
    check(vesk::StandardCodec::decodeEnvelope(vesk::StandardCodec::encodeReply(decoded)) == decoded);
  } catch (const vesk::CodecError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  value(bytes);
  methodCall(bytes);
  envelope(bytes);
  return 0;
}
