#include "app/screens/subscription_display.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <ctime>

namespace vesk {
namespace {

using nlohmann::json;
using D = SubscriptionDisplay;

TEST(SubscriptionDisplay, PlanLabels) {
  const struct {
    json code;
    const char* shown;
  } cases[] = {{"7d", "7 дней"}, {"30d", "30 дней"}, {"365d", "365 дней"}, {"90d", "90d"},
               {"", "—"},         {nullptr, "—"},     {"7D", "7D"}};
  for (const auto& c : cases) EXPECT_EQ(D::_planLabel(c.code), QString::fromUtf8(c.shown)) << c.code.dump();
}

// Zoned values show their UTC date, values without a zone their date as written, in every local zone.
TEST(SubscriptionDisplay, DatesIgnoreTheLocalZone) {
  const QByteArray saved = qgetenv("TZ");
  const struct {
    json value;
    const char* shown;
  } cases[] = {
      {"2025-03-05T22:30:00Z", "05.03.2025"},
      {"2025-03-05T22:30:00.123Z", "05.03.2025"},
      {"2025-03-05T22:30:00.123456Z", "05.03.2025"},
      {"2025-03-06T01:30:00+03:00", "05.03.2025"},
      {"2025-03-05T21:30:00-03:00", "06.03.2025"},
      {"2025-03-05T23:59:59", "05.03.2025"},
      {"2025-03-30T02:30:00", "30.03.2025"},  // no such local hour in central Europe
      {"2025-12-31", "31.12.2025"},
      {"2025-03-05 08:00:00", "05.03.2025"},
      {"скоро", "скоро"},
      {"2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"},
      {nullptr, "—"},
  };
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles", "Europe/Berlin", "Pacific/Kiritimati"}) {
    qputenv("TZ", zone);
    tzset();
    for (const auto& c : cases) EXPECT_EQ(D::_fmtDate(c.value), QString::fromUtf8(c.shown)) << zone << ' ' << c.value.dump();
  }
  if (saved.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", saved);
  }
  tzset();
}

TEST(SubscriptionDisplay, PaymentMethods) {
  const struct {
    json payment;
    const char* shown;
  } cases[] = {
      {{{"method", "yookassa"}, {"currency", "RUB"}}, "Карта (₽)"},
      {{{"method", "crypto"}, {"currency", "USDT"}}, "USDT"},
      {{{"method", "crypto"}, {"currency", "TON"}}, "TON"},
      {{{"method", "crypto"}, {"currency", "usdt"}}, "TON"},
      {{{"method", "crypto"}}, "TON"},
      {{{"method", "sbp"}}, "sbp"},
      {{{"method", ""}}, "—"},
      {json::object(), "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(D::_methodRu(c.payment), QString::fromUtf8(c.shown)) << c.payment.dump();
}

TEST(SubscriptionDisplay, AmountLines) {
  const struct {
    json payment;
    const char* shown;
  } cases[] = {
      {{{"amount", 499}, {"currency", "RUB"}}, "499 ₽"},
      {{{"amount", 10}, {"currency", "USDT"}}, "10 USDT"},
      {{{"amount", 0.35}, {"currency", "TON"}}, "0.35 TON"},
      {{{"amount", "12.50"}, {"currency", "TON"}}, "12.50 TON"},
      {{{"amount", 3.0}, {"currency", "USDT"}}, "3.0 USDT"},
      {{{"amount", 7}}, "7 "},
      {{{"currency", "TON"}}, "—"},
      {{{"amount", nullptr}, {"currency", "USDT"}}, "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(D::_amountLine(c.payment), QString::fromUtf8(c.shown)) << c.payment.dump();
}

TEST(SubscriptionDisplay, NumberTextForms) {
  const struct {
    json value;
    const char* shown;
  } cases[] = {{299, "299"},   {json::parse("3.0"), "3.0"}, {json::parse("2.50"), "2.5"}, {0.35, "0.35"},
               {"1,5", "1,5"}, {-2, "-2"},                   {nullptr, "—"},               {json::parse("1e2"), "100.0"}};
  for (const auto& c : cases) EXPECT_EQ(D::valueText(c.value), QString::fromUtf8(c.shown)) << c.value.dump();
}

TEST(SubscriptionDisplay, PriceLines) {
  const struct {
    json plan;
    const char* shown;
  } cases[] = {
      {{{"priceRub", 299}, {"priceUsdt", 3.5}, {"priceTon", 1}}, "299 ₽ · 3.5 USDT · 1 TON"},
      {{{"priceRub", 99}, {"priceUsdt", "1.2"}}, "99 ₽ · 1.2 USDT"},
      {{{"priceRub", 99}, {"priceUsdt", 1.2}, {"priceTon", nullptr}}, "99 ₽ · 1.2 USDT"},
      {{{"priceUsdt", 1.2}}, "— ₽ · 1.2 USDT"},
      {{{"priceRub", 99}, {"priceUsdt", nullptr}, {"priceTon", 0.35}}, "99 ₽ · — USDT · 0.35 TON"},
  };
  for (const auto& c : cases) EXPECT_EQ(D::priceLine(c.plan), QString::fromUtf8(c.shown)) << c.plan.dump();
}

TEST(SubscriptionDisplay, DaysLeftAndTheBar) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2025-03-05T12:00:00Z"), Qt::ISODate);
  auto at = [&](qint64 secs) { return json(now.addSecs(secs).toString(Qt::ISODate).toStdString()); };
  const qint64 day = 86400;
  const struct {
    json expiresAt;
    std::optional<qint64> days;
    std::optional<qreal> fill;
  } cases[] = {
      {at(45 * day), 45, 1.0},
      {at(31 * day), 31, 1.0},
      {at(30 * day), 30, 1.0},
      {at(15 * day), 15, 0.5},
      {at(15 * day + 3600), 15, 0.5},
      {at(-10 * 3600), 0, 0.0},  // zero whole days: an empty bar
      {at(-3 * day), -3, std::nullopt},
      {json("never"), std::nullopt, std::nullopt},
      {json(nullptr), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto days = D::daysLeft(c.expiresAt, now);
    EXPECT_EQ(days, c.days) << c.expiresAt.dump();
    EXPECT_EQ(D::daysFill(days), c.fill) << c.expiresAt.dump();
  }
}

}  // namespace
}  // namespace vesk
