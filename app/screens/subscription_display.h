#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

// How the subscription page writes the backend's plans, subscription and payments. Pure functions over the
// backend objects; an absent member is read as JSON null.
struct SubscriptionDisplay {
  // The member `key` of `object`, or null when `object` is not an object or lacks it.
  static const nlohmann::json& member(const nlohmann::json& object, const char* key);
  // A member's text form: a text unchanged, a whole number without a point, a fraction in its shortest
  // round-trip form with at least one digit after the point; empty for null.
  static QString textOf(const nlohmann::json& value);
  // A price or an amount as shown: its text form, "—" when it is missing.
  static QString valueText(const nlohmann::json& value);

  // "7d" → "7 дней" and the other known codes; any other code unchanged; "—" when empty.
  static QString _planLabel(const nlohmann::json& code);
  // The date of an ISO 8601 date-time (with a zone, its UTC date; without one, as written): day.month.year in
  // Russian, "Mar 5, 2027" in English.
  static QString _fmtDate(const nlohmann::json& value);
  static QString _methodRu(const nlohmann::json& payment);
  static QString _amountLine(const nlohmann::json& payment);
  // "<rub> ₽ · <usdt> USDT[ · <ton> TON]".
  static QString priceLine(const nlohmann::json& plan);

  // The instant an ISO 8601 date-time names (a value without a zone is local time); nothing when it does
  // not parse.
  static std::optional<QDateTime> parseDateTime(const nlohmann::json& value);
  // Whole days from `now` until `expiresAt`, truncated toward zero; nothing when it does not parse.
  static std::optional<qint64> daysLeft(const nlohmann::json& expiresAt, const QDateTime& now);
  // The fill of the days-left bar: 1 above 30 days, else days/30; no bar for a negative or unknown count.
  static std::optional<qreal> daysFill(std::optional<qint64> days);
};

}  // namespace vesk
