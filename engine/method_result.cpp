/*
 * Makes sure one method call gets one answer. Each answering method first takes the slot with
 * claim(), then builds an envelope and passes it to the sink through send(); the destructor takes
 * the slot itself if it is still free. A result that the codec refuses is turned into an error
 * envelope, so the caller still hears back.
 */
#include "engine/method_result.h"

#include "engine/codec_error.h"
#include "engine/standard_codec.h"

#include <cassert>

namespace vesk {

MethodResult::MethodResult(ReplySink sink) : sink_(std::move(sink)) {}

MethodResult::~MethodResult() {
  if (!answered_) {
    answered_ = true;
    send(StandardCodec::encodeErrorEnvelope(kUnansweredCode, "The call was dropped without an answer",
                                            EncodableValue()));
  }
}

bool MethodResult::claim() {
  assert(!answered_ && "a method call was answered twice");
  if (answered_) return false;
  // Marked before anything is encoded or sent, so a sink that reaches this object again finds it
  // answered.
  answered_ = true;
  return true;
}

void MethodResult::send(std::vector<std::uint8_t> envelope) {
  // Calling an empty std::function would throw, so a missing sink discards the envelope.
  if (sink_) sink_(std::move(envelope));
}

void MethodResult::Success(const EncodableValue& result) {
  if (!claim()) return;
  std::vector<std::uint8_t> envelope;
  try {
    envelope = StandardCodec::encodeSuccessEnvelope(result);
  } catch (const CodecError& e) {
    envelope = StandardCodec::encodeErrorEnvelope(kEncodeFailedCode, e.what(), EncodableValue());
  }
  send(std::move(envelope));
}

void MethodResult::Error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
  if (!claim()) return;
  std::vector<std::uint8_t> envelope;
  try {
    envelope = StandardCodec::encodeErrorEnvelope(code, message, details);
  } catch (const CodecError&) {
    // Details too deep to encode: the code and message still reach the caller.
    envelope = StandardCodec::encodeErrorEnvelope(code, message, EncodableValue());
  }
  send(std::move(envelope));
}

void MethodResult::NotImplemented() {
  if (!claim()) return;
  // Zero bytes are the not-implemented answer, which decodeEnvelope() recognises by their absence
  // of a kind byte.
  send({});
}

}  // namespace vesk
