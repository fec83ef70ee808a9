#pragma once

// The two messages of the cores' gRPC StatsService.QueryStats, in protobuf wire format, and the gRPC frame
// around them. Written out by hand: two fields each, no code generator in the build.
//   QueryStatsRequest  {string pattern = 1; bool reset = 2;}
//   QueryStatsResponse {repeated Stat stat = 1;}   Stat {string name = 1; int64 value = 2;}

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::linux_host {

struct QueryStat {
  QString name;
  std::int64_t value = 0;
};

// The request message (reset false, which protobuf leaves out) in a gRPC frame: flag byte 0, 4-byte
// big-endian length, message.
QByteArray EncodeQueryStatsRequestFrame(const QString& pattern);

// The statistics of one gRPC frame holding a QueryStatsResponse. Nothing for a compressed or cut frame,
// bytes after the frame, or a message that does not parse; unknown fields are skipped.
std::optional<std::vector<QueryStat>> DecodeQueryStatsResponseFrame(QByteArrayView frame);

}  // namespace vesk::linux_host
