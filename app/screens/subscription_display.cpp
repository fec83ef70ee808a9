#include "app/screens/subscription_display.h"

#include <QRegularExpression>
#include <algorithm>

namespace vesk {

namespace {
const QString kNone = QStringLiteral("—");
const QString kCard = QStringLiteral("Карта (₽)");
constexpr qint64 kMicrosPerDay = 86'400'000'000;
constexpr qreal kFullBarDays = 30;

struct ParsedDate {
  QDateTime instant;
  QDate shown;  // the date as written, or the UTC date of a zoned value
};

// ISO 8601 as the backend writes it: a date, optionally "T" (or a space) and a time with an optional
// fraction and zone ("Z", "+03:00", "+0300", "+03").
std::optional<ParsedDate> parseIso(const QString& raw) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
  const auto m = pattern.match(raw.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  QTime time(0, 0);
  if (m.capturedLength(4) > 0) {
    const int ms = m.capturedLength(7) > 0 ? m.captured(7).left(3).leftJustified(3, u'0').toInt() : 0;
    time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!time.isValid()) return std::nullopt;
  }
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return ParsedDate{QDateTime(date, time, Qt::LocalTime), date};
  int offset = 0;
  if (zone.compare(QStringLiteral("z"), Qt::CaseInsensitive) != 0) {
    const QString digits = zone.mid(1).remove(u':');
    offset = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
    if (zone.startsWith(u'-')) offset = -offset;
  }
  const QDateTime instant(date, time, Qt::OffsetFromUTC, offset);
  return ParsedDate{instant, instant.toUTC().date()};
}
}  // namespace

const nlohmann::json& SubscriptionDisplay::member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

QString SubscriptionDisplay::textOf(const nlohmann::json& value) {
  if (value.is_null()) return QString();
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // The JSON writer already gives whole numbers without a point and fractions in their shortest
  // round-trip form ending in at least one digit after the point (3.0, 2.5).
  return QString::fromStdString(value.dump());
}

QString SubscriptionDisplay::valueText(const nlohmann::json& value) {
  return value.is_null() ? kNone : textOf(value);
}

QString SubscriptionDisplay::_planLabel(const nlohmann::json& code) {
  const QString text = textOf(code);
  if (text == QLatin1String("7d")) return QStringLiteral("7 дней");
  if (text == QLatin1String("30d")) return QStringLiteral("30 дней");
  if (text == QLatin1String("365d")) return QStringLiteral("365 дней");
  return text.isEmpty() ? kNone : text;
}

QString SubscriptionDisplay::_fmtDate(const nlohmann::json& value) {
  if (value.is_null()) return kNone;
  const QString text = textOf(value);
  const auto parsed = parseIso(text);
  if (!parsed) return text;
  return parsed->shown.toString(QStringLiteral("dd.MM.yyyy"));
}

QString SubscriptionDisplay::_methodRu(const nlohmann::json& payment) {
  const QString method = textOf(member(payment, "method"));
  if (method == QLatin1String("yookassa")) return kCard;
  if (method == QLatin1String("crypto")) {
    return textOf(member(payment, "currency")) == QLatin1String("USDT") ? QStringLiteral("USDT")
                                                                          : QStringLiteral("TON");
  }
  return method.isEmpty() ? kNone : method;
}

QString SubscriptionDisplay::_amountLine(const nlohmann::json& payment) {
  const QString amount = textOf(member(payment, "amount"));
  const QString currency = textOf(member(payment, "currency"));
  if (currency == QLatin1String("RUB")) return amount + QStringLiteral(" ₽");
  if (!amount.isEmpty()) return amount + u' ' + currency;
  return kNone;
}

QString SubscriptionDisplay::priceLine(const nlohmann::json& plan) {
  QString line = valueText(member(plan, "priceRub")) + QStringLiteral(" ₽ · ") + valueText(member(plan, "priceUsdt")) +
                 QStringLiteral(" USDT");
  const nlohmann::json& ton = member(plan, "priceTon");
  if (!ton.is_null()) line += QStringLiteral(" · ") + valueText(ton) + QStringLiteral(" TON");
  return line;
}

std::optional<QDateTime> SubscriptionDisplay::parseDateTime(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto parsed = parseIso(textOf(value));
  if (!parsed) return std::nullopt;
  return parsed->instant;
}

std::optional<qint64> SubscriptionDisplay::daysLeft(const nlohmann::json& expiresAt, const QDateTime& now) {
  const auto until = parseDateTime(expiresAt);
  if (!until) return std::nullopt;
  const qint64 micros = now.msecsTo(*until) * 1000;
  return micros / kMicrosPerDay;  // integer division truncates toward zero
}

std::optional<qreal> SubscriptionDisplay::daysFill(std::optional<qint64> days) {
  if (!days || *days < 0) return std::nullopt;
  if (*days > kFullBarDays) return 1.0;
  return std::clamp(qreal(*days) / kFullBarDays, 0.0, 1.0);
}

}  // namespace vesk
