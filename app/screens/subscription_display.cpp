#include "app/screens/subscription_display.h"

#include <QCoreApplication>
#include <algorithm>

#include "app/foundation/ui_language.h"
#include "app/screens/iso_date_time.h"

namespace vesk {

namespace {
const QString kNone = QStringLiteral("—");
constexpr char kCard[] = QT_TRANSLATE_NOOP("SubscriptionDisplay", "Карта (₽)");
constexpr char kWeek[] = QT_TRANSLATE_NOOP("SubscriptionDisplay", "7 дней");
constexpr char kMonth[] = QT_TRANSLATE_NOOP("SubscriptionDisplay", "30 дней");
constexpr char kYear[] = QT_TRANSLATE_NOOP("SubscriptionDisplay", "365 дней");
constexpr qint64 kMicrosPerDay = 86'400'000'000;
constexpr qreal kFullBarDays = 30;

QString translated(const char* text) { return QCoreApplication::translate("SubscriptionDisplay", text); }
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
  if (text == QLatin1String("7d")) return translated(kWeek);
  if (text == QLatin1String("30d")) return translated(kMonth);
  if (text == QLatin1String("365d")) return translated(kYear);
  return text.isEmpty() ? kNone : text;
}

QString SubscriptionDisplay::_fmtDate(const nlohmann::json& value) {
  if (value.is_null()) return kNone;
  const QString text = textOf(value);
  const auto parsed = IsoDateTime::parse(text);
  if (!parsed) return text;
  // English as its readers write a date ("Mar 5, 2027").
  if (uiIsEnglish()) return uiLocale().toString(parsed->shownDate, QStringLiteral("MMM d, yyyy"));
  return parsed->shownDate.toString(QStringLiteral("dd.MM.yyyy"));
}

QString SubscriptionDisplay::_methodRu(const nlohmann::json& payment) {
  const QString method = textOf(member(payment, "method"));
  if (method == QLatin1String("yookassa")) return translated(kCard);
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
  const auto parsed = IsoDateTime::parse(textOf(value));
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
