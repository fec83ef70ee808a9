/*
 * Builds the framed statistics request and decodes the framed answer, both directly on bytes.
 * Decoding checks the frame header, then walks the outer message with one WireReader and hands
 * each embedded statistic to DecodeStat, which walks it with a reader of its own. A failed read at
 * either level discards the whole answer, so a caller does not get a partial list.
 */
#include "host/linux/query_stats_codec.h"

namespace vesk::linux_host {
namespace {

constexpr int kFrameHeaderSize = 5;
// Far more than the handful of counters a document makes; a larger answer is not from our core.
constexpr std::size_t kMaxStats = 4096;
constexpr int kMaxVarintBytes = 10;

enum WireType : std::uint64_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// Reads protobuf fields from a byte range; every read checks the bytes that remain.
class WireReader {
 public:
  // The reader holds a view, not a copy, so the bytes must outlive it and the parts it hands out.
  explicit WireReader(QByteArrayView bytes) : bytes_(bytes) {}

  // Equality is enough because each move of position_ is checked against the remaining bytes
  // first, so it cannot pass the end.
  bool atEnd() const { return position_ == bytes_.size(); }

  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < kMaxVarintBytes; ++i) {
      if (atEnd()) return std::nullopt;
      const auto byte = static_cast<std::uint8_t>(bytes_[position_++]);
      // The tenth byte may only carry the top bit of 64.
      if (i == kMaxVarintBytes - 1 && byte > 1) return std::nullopt;
      // Groups of seven bits arrive lowest first, and a clear high bit marks the last one: AC 02
      // gives 0x2C + (2 << 7) = 44 + 256 = 300.
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  std::optional<QByteArrayView> lengthDelimited() {
    const auto length = varint();
    // The length is compared as unsigned with what remains before it is cast, so a huge value can
    // neither turn negative nor push the position past the end.
    if (!length || *length > static_cast<std::uint64_t>(bytes_.size() - position_)) return std::nullopt;
    const QByteArrayView part = bytes_.sliced(position_, static_cast<qsizetype>(*length));
    position_ += static_cast<qsizetype>(*length);
    return part;
  }

  // A field's key: its number and wire type.
  struct Key {
    std::uint64_t field = 0;
    std::uint64_t wireType = 0;
  };
  std::optional<Key> key() {
    const auto value = varint();
    if (!value) return std::nullopt;
    // The low three bits are the wire type and the rest is the field number: 0x12 is field 2,
    // length-delimited.
    return Key{*value >> 3, *value & 7};
  }

  // Passes over a field of an unknown number.
  bool skip(std::uint64_t wireType) {
    switch (wireType) {
      case kVarint:
        return varint().has_value();
      case kFixed64:
        return advance(8);
      case kLengthDelimited:
        return lengthDelimited().has_value();
      case kFixed32:
        return advance(4);
      default:
        return false;  // groups and reserved types are not in these messages
    }
  }

 private:
  // Comparing with the remainder avoids adding to the position before the count is known to fit.
  bool advance(qsizetype count) {
    if (bytes_.size() - position_ < count) return false;
    position_ += count;
    return true;
  }

  QByteArrayView bytes_;
  qsizetype position_ = 0;
};

void AppendVarint(QByteArray& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.append(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.append(static_cast<char>(value));
}

// Fields may come in any order, and a repeated one overwrites the earlier value. Absent fields
// keep their defaults, so an empty message gives an empty name and 0. A known number with another
// wire type is skipped like an unknown field.
std::optional<QueryStat> DecodeStat(QByteArrayView message) {
  WireReader reader(message);
  QueryStat stat;
  while (!reader.atEnd()) {
    const auto key = reader.key();
    if (!key) return std::nullopt;
    const auto [field, wireType] = *key;
    if (field == 1 && wireType == kLengthDelimited) {
      const auto name = reader.lengthDelimited();
      if (!name) return std::nullopt;
      stat.name = QString::fromUtf8(*name);
    } else if (field == 2 && wireType == kVarint) {
      const auto value = reader.varint();
      if (!value) return std::nullopt;
      // A negative int64 travels as the unsigned 64-bit pattern, and the cast restores its sign.
      stat.value = static_cast<std::int64_t>(*value);
    } else if (!reader.skip(wireType)) {
      return std::nullopt;
    }
  }
  return stat;
}

}  // namespace

QByteArray EncodeQueryStatsRequestFrame(const QString& pattern) {
  const QByteArray text = pattern.toUtf8();
  QByteArray message;
  // The message is built before the frame because its size goes into the header. The pattern "abc"
  // becomes 0A 03 61 62 63, framed as 00 00 00 00 05 and those five bytes.
  AppendVarint(message, (1 << 3) | kLengthDelimited);
  AppendVarint(message, static_cast<std::uint64_t>(text.size()));
  message.append(text);

  QByteArray frame;
  frame.append('\0');
  const auto length = static_cast<std::uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.append(static_cast<char>((length >> shift) & 0xFF));
  frame.append(message);
  return frame;
}

std::optional<std::vector<QueryStat>> DecodeQueryStatsResponseFrame(QByteArrayView frame) {
  if (frame.size() < kFrameHeaderSize || frame[0] != '\0') return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 1; i < kFrameHeaderSize; ++i) length = (length << 8) | static_cast<std::uint8_t>(frame[i]);
  // A 12-byte frame must declare 7. A bare 5-byte header declaring 0 is valid and gives an empty
  // list, which differs from no result.
  if (length != static_cast<std::uint64_t>(frame.size() - kFrameHeaderSize)) return std::nullopt;

  WireReader reader(frame.sliced(kFrameHeaderSize));
  std::vector<QueryStat> stats;
  while (!reader.atEnd()) {
    const auto key = reader.key();
    if (!key) return std::nullopt;
    const auto [field, wireType] = *key;
    if (field == 1 && wireType == kLengthDelimited) {
      const auto message = reader.lengthDelimited();
      if (!message) return std::nullopt;
      auto stat = DecodeStat(*message);
      // The limit is tested before the append, so 4096 statistics are accepted and one more
      // rejects the whole answer.
      if (!stat || stats.size() == kMaxStats) return std::nullopt;
      stats.push_back(std::move(*stat));
    } else if (!reader.skip(wireType)) {
      return std::nullopt;
    }
  }
  return stats;
}

}  // namespace vesk::linux_host
