#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

namespace vesk {

// A date-time as the backend writes expiry and payment dates, read one way for every screen.
// Accepted: "YYYY-MM-DD", optionally followed by "T", "t" or a space and "hh:mm", ":ss", a fraction after
// "." or "," (cut to milliseconds), and a zone "Z", "z", "±hh", "±hhmm" or "±hh:mm". Nothing else: no
// surrounding spaces, no basic or week forms, no hour 24 or leap second, no impossible dates.
struct IsoDateTime {
  // The instant; a value without a zone is local time.
  QDateTime instant;
  // The date as written for a value without a zone, the UTC date of a zoned one.
  QDate shownDate;

  static std::optional<IsoDateTime> parse(const QString& text);
};

}  // namespace vesk
