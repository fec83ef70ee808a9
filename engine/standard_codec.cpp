/*
 * Translates values, method calls and reply envelopes to and from bytes. Writer and Reader mirror
 * each other: a value is a type byte followed by its payload, and lists and maps recurse through
 * value() with a depth count. The public functions start each top-level value at depth 1 and put
 * the pieces in a fixed order, which the matching decoder must follow. Decoders also insist that
 * the input ends where the message does. Malformed input and values beyond the limits surface as
 * CodecError.
 */
#include "engine/standard_codec.h"

#include "engine/codec_error.h"

#include <bit>
#include <cstring>
#include <limits>

namespace vesk {

namespace {

// Lengths up to 253 fit in one byte; 254 and 255 in that position announce a 16-bit or a 32-bit
// length instead.
constexpr std::uint8_t kSizeIn16Bits = 254;
constexpr std::uint8_t kSizeIn32Bits = 255;
constexpr std::uint8_t kEnvelopeSuccess = 0;
constexpr std::uint8_t kEnvelopeError = 1;

class Writer {
 public:
  std::vector<std::uint8_t> take() { return std::move(out_); }

  void byte(std::uint8_t b) { out_.push_back(b); }

  // Writes 4 or 8 bytes, lowest first, whatever the byte order of the host. The bit_cast to an
  // unsigned type keeps the exact bits of negative numbers and doubles: int32 -2 becomes FE FF FF
  // FF.
  template <typename T>
  void fixed(T value) {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    auto bits = std::bit_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) byte(static_cast<std::uint8_t>(bits >> (8 * i)));
  }

  // Picks the shortest form: 200 is written as C8, 300 as FE 2C 01, and 70000 as FF 70 11 01 00.
  void size(std::size_t n) {
    if (n < kSizeIn16Bits) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= std::numeric_limits<std::uint16_t>::max()) {
      byte(kSizeIn16Bits);
      byte(static_cast<std::uint8_t>(n));
      byte(static_cast<std::uint8_t>(n >> 8));
    } else if (n <= std::numeric_limits<std::uint32_t>::max()) {
      byte(kSizeIn32Bits);
      // The cast matters: where size_t has 8 bytes, fixed() would otherwise write 8 and the reader
      // would take only 4.
      fixed(static_cast<std::uint32_t>(n));
    } else {
      throw CodecError("value too large to encode");
    }
  }

  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }

  // The type() of a value is the index of its variant alternative, so the getIf() in each case
  // cannot return null. Payloads follow the type byte without padding: a double takes 9 bytes in
  // all.
  void value(const EncodableValue& v, int depth) {
    // A value at depth kMaxDepth is still written; one level further throws, which also bounds the
    // recursion.
    if (depth > StandardCodec::kMaxDepth) throw CodecError("value nested too deeply to encode");
    switch (v.type()) {
      case EncodableValue::Type::Null:
        byte(StandardCodec::kNull);
        break;
      case EncodableValue::Type::Bool:
        byte(*v.getIf<bool>() ? StandardCodec::kTrue : StandardCodec::kFalse);
        break;
      case EncodableValue::Type::Int32:
        byte(StandardCodec::kInt32);
        fixed(*v.getIf<std::int32_t>());
        break;
      case EncodableValue::Type::Int64:
        byte(StandardCodec::kInt64);
        fixed(*v.getIf<std::int64_t>());
        break;
      case EncodableValue::Type::Double:
        byte(StandardCodec::kDouble);
        fixed(*v.getIf<double>());
        break;
      case EncodableValue::Type::String: {
        const auto& text = *v.getIf<std::string>();
        byte(StandardCodec::kString);
        size(text.size());
        raw(text.data(), text.size());
        break;
      }
      case EncodableValue::Type::Bytes: {
        const auto& bytes = *v.getIf<EncodableBytes>();
        byte(StandardCodec::kBytes);
        size(bytes.size());
        raw(bytes.data(), bytes.size());
        break;
      }
      case EncodableValue::Type::List: {
        const auto& list = *v.getIf<EncodableList>();
        byte(StandardCodec::kList);
        size(list.size());
        for (const auto& item : list) value(item, depth + 1);
        break;
      }
      case EncodableValue::Type::Map: {
        const auto& map = *v.getIf<EncodableMap>();
        byte(StandardCodec::kMap);
        size(map.size());
        // The map iterates in key order, so equal maps give equal bytes however they were filled.
        for (const auto& [key, item] : map) {
          value(key, depth + 1);
          value(item, depth + 1);
        }
        break;
      }
    }
  }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads from bytes it does not own, which must stay valid while it is in use. pos_ never passes
// the end, because each read checks the remaining length before moving it; the subtraction in
// remaining() therefore cannot wrap.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool atEnd() const { return pos_ == bytes_.size(); }

  void expectEnd() const {
    if (!atEnd()) throw CodecError("trailing bytes after the message");
  }

  std::uint8_t byte() {
    need(1);
    return bytes_[pos_++];
  }

  template <typename T>
  T fixed() {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    need(sizeof(T));
    U bits = 0;
    // The byte is widened to U before the shift; as a promoted int it could not be shifted by up
    // to 56 bits.
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(bytes_[pos_ + i]) << (8 * i);
    pos_ += sizeof(T);
    return std::bit_cast<T>(bits);
  }

  // Reverses Writer::size(), but does not demand the shortest form: FE 05 00 reads as 5.
  std::size_t size() {
    const std::uint8_t first = byte();
    if (first < kSizeIn16Bits) return first;
    if (first == kSizeIn16Bits) {
      need(2);
      std::size_t n = bytes_[pos_] | (static_cast<std::size_t>(bytes_[pos_ + 1]) << 8);
      pos_ += 2;
      return n;
    }
    return fixed<std::uint32_t>();
  }

  // A size for `n` items that take at least `minItemBytes` each; refuses a size the input cannot hold
  // before anything is allocated for it.
  std::size_t boundedSize(std::size_t minItemBytes) {
    const std::size_t n = size();
    // Dividing the remaining length avoids the overflow that multiplying n could cause. With 10
    // bytes left and 2 per map entry, 5 entries pass and 6 are refused.
    if (n > remaining() / minItemBytes) throw CodecError("size exceeds the remaining bytes");
    return n;
  }

  EncodableValue value(int depth) {
    // Checked before a byte is read, so nested input cannot drive the recursion past kMaxDepth
    // levels.
    if (depth > StandardCodec::kMaxDepth) throw CodecError("value nested too deeply");
    const std::uint8_t type = byte();
    switch (type) {
      case StandardCodec::kNull:
        return EncodableValue();
      case StandardCodec::kTrue:
        return EncodableValue(true);
      case StandardCodec::kFalse:
        return EncodableValue(false);
      case StandardCodec::kInt32:
        return EncodableValue(fixed<std::int32_t>());
      case StandardCodec::kInt64:
        return EncodableValue(fixed<std::int64_t>());
      case StandardCodec::kDouble:
        return EncodableValue(fixed<double>());
      case StandardCodec::kString: {
        const std::size_t n = boundedSize(1);
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return EncodableValue(std::move(text));
      }
      case StandardCodec::kBytes: {
        const std::size_t n = boundedSize(1);
        EncodableBytes data(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                            bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return EncodableValue(std::move(data));
      }
      case StandardCodec::kList: {
        // An element takes at least its type byte, so n, and with it the reserve below, cannot
        // exceed the number of bytes left.
        const std::size_t n = boundedSize(1);
        EncodableList list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return EncodableValue(std::move(list));
      }
      case StandardCodec::kMap: {
        // An entry needs at least two bytes, the type byte of its key and that of its value.
        const std::size_t n = boundedSize(2);
        EncodableMap map;
        for (std::size_t i = 0; i < n; ++i) {
          // The key is read in its own statement because C++ does not fix the order in which
          // function arguments are evaluated, and the key comes first in the bytes.
          EncodableValue key = value(depth + 1);
          // A repeated key keeps the later value.
          map.insert_or_assign(std::move(key), value(depth + 1));
        }
        return EncodableValue(std::move(map));
      }
      default:
        throw CodecError("unknown type byte " + std::to_string(type));
    }
  }

  // Reads a whole value, type byte included, and then requires it to be a string; null is refused
  // too.
  std::string string() {
    EncodableValue v = value(1);
    auto* text = v.getIf<std::string>();
    if (!text) throw CodecError("expected a string");
    return std::move(*text);
  }

 private:
  // Throws before pos_ moves or a byte is touched.
  void need(std::size_t n) const {
    if (remaining() < n) throw CodecError("message truncated");
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::uint8_t> StandardCodec::encodeValue(const EncodableValue& value) {
  Writer writer;
  writer.value(value, 1);
  return writer.take();
}

EncodableValue StandardCodec::decodeValue(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  EncodableValue value = reader.value(1);
  // Extra bytes after a complete value make the whole message invalid.
  reader.expectEnd();
  return value;
}

// The name and the arguments are two top-level values back to back, with no count in front. The
// name "hi" with null arguments takes 5 bytes: string type, 02, 68, 69, null type.
std::vector<std::uint8_t> StandardCodec::encodeMethodCall(const MethodCall& call) {
  Writer writer;
  writer.value(EncodableValue(call.methodName()), 1);
  writer.value(call.arguments(), 1);
  return writer.take();
}

MethodCall StandardCodec::decodeMethodCall(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  std::string name = reader.string();
  EncodableValue arguments = reader.value(1);
  reader.expectEnd();
  return MethodCall(std::move(name), std::move(arguments));
}

std::vector<std::uint8_t> StandardCodec::encodeSuccessEnvelope(const EncodableValue& result) {
  Writer writer;
  writer.byte(kEnvelopeSuccess);
  writer.value(result, 1);
  return writer.take();
}

std::vector<std::uint8_t> StandardCodec::encodeErrorEnvelope(const std::string& code,
                                                             const std::optional<std::string>& message,
                                                             const EncodableValue& details) {
  Writer writer;
  writer.byte(kEnvelopeError);
  writer.value(EncodableValue(code), 1);
  // An absent message is written as null, so three values follow the kind byte in each error
  // envelope and the details keep their place.
  writer.value(message ? EncodableValue(*message) : EncodableValue(), 1);
  writer.value(details, 1);
  return writer.take();
}

std::vector<std::uint8_t> StandardCodec::encodeReply(const MethodReply& reply) {
  switch (reply.kind) {
    case MethodReply::Kind::Success:
      return encodeSuccessEnvelope(reply.value);
    case MethodReply::Kind::Error:
      return encodeErrorEnvelope(reply.errorCode, reply.errorMessage, reply.errorDetails);
    case MethodReply::Kind::NotImplemented:
      break;
  }
  // Not-implemented has no kind byte of its own; it is the empty reply.
  return {};
}

MethodReply StandardCodec::decodeEnvelope(std::span<const std::uint8_t> bytes) {
  // Has to come before the first read, which would report an empty reply as truncated.
  if (bytes.empty()) return MethodReply::notImplemented();
  Reader reader(bytes);
  const std::uint8_t kind = reader.byte();
  if (kind == kEnvelopeSuccess) {
    EncodableValue result = reader.value(1);
    reader.expectEnd();
    return MethodReply::success(std::move(result));
  }
  if (kind != kEnvelopeError) throw CodecError("unknown reply kind " + std::to_string(kind));
  std::string code = reader.string();
  EncodableValue message = reader.value(1);
  std::optional<std::string> messageText;
  // Null leaves messageText unset, while an empty string stays a present message, so the two
  // remain distinct after decoding.
  if (auto* text = message.getIf<std::string>()) {
    messageText = std::move(*text);
  } else if (!message.isNull()) {
    throw CodecError("error message is neither a string nor null");
  }
  EncodableValue details = reader.value(1);
  reader.expectEnd();
  return MethodReply::error(std::move(code), std::move(messageText), std::move(details));
}

}  // namespace vesk
