/*
 * Turns a backend date string into an instant and a calendar day: one pattern checks the shape,
 * then QDate, QTime and the zone limits refuse values that fit the shape but do not exist, such as
 * "2025-02-30".
 */
#include "app/screens/iso_date_time.h"

#include <QRegularExpression>

namespace vesk {

std::optional<IsoDateTime> IsoDateTime::parse(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  QTime time(0, 0);
  if (m.hasCaptured(4)) {
    // The fraction is padded or cut to three digits: ".5" gives 500 ms, ".1239" gives 123.
    const int ms = m.hasCaptured(7) ? m.captured(7).left(3).leftJustified(3, u'0').toInt() : 0;
    time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!time.isValid()) return std::nullopt;
  }
  if (!m.hasCaptured(8) && !m.hasCaptured(9)) return IsoDateTime{QDateTime(date, time, Qt::LocalTime), date};

  int offset = 0;
  if (m.hasCaptured(9)) {
    const int hours = m.captured(10).toInt();
    const int minutes = m.captured(11).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = (hours * 60 + minutes) * 60;
    if (m.captured(9) == u"-") offset = -offset;
  }
  const QDateTime instant(date, time, Qt::OffsetFromUTC, offset);
  if (!instant.isValid()) return std::nullopt;
  // The shown day can differ from the written one: "2025-01-01T01:00+03:00" is 22:00 UTC the day
  // before, so shownDate is 2024-12-31.
  return IsoDateTime{instant, instant.toUTC().date()};
}

}  // namespace vesk
