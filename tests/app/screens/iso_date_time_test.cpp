/*
 * Feeds a table of date texts to IsoDateTime::parse, then to the subscription page's date and
 * days-left helpers and to the dashboard's banner. Each row states the instant expected, or
 * nothing for a refusal, and the three consumers are held to that same answer. The current time is
 * passed in as a fixed value, so the result does not depend on the day of the run.
 */
#include "app/screens/iso_date_time.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/screens/home_dashboard_tab.h"
#include "app/screens/subscription_display.h"

namespace vesk {
namespace {

using nlohmann::json;

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}
// A text without Z or an offset is read in the machine's own zone, so its expected instant is
// built in that zone too and the row holds wherever the test runs.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

struct Case {
  const char* text;
  std::optional<QDateTime> instant;  // nothing: refused
  // The day is the UTC one where the text names an offset: 2025-03-06T01:30:15+03:00 is 22:30:15
  // UTC on the 5th, hence 05.03.2025. Without an offset it is the day as written. Refused rows
  // leave it empty, since it is compared only after a successful parse.
  const char* shown = "";
};

// Every form the reader takes or refuses, and the dashboard's banner and the subscription page agreeing on
// each: an expiry either counts on both screens or on neither.
TEST(IsoDateTime, AcceptedFormsAndBothScreensAgree) {
  const Case cases[] = {
      {"2025-03-05", local(2025, 3, 5), "05.03.2025"},
      {"2025-03-05T22:30", local(2025, 3, 5, 22, 30), "05.03.2025"},
      {"2025-03-05T22:30:15", local(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      {"2025-03-05 22:30:15", local(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      {"2025-03-05t22:30:15", local(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      {"2025-03-05T22:30:15.5", local(2025, 3, 5, 22, 30, 15, 500), "05.03.2025"},
      {"2025-03-05T22:30:15,123456", local(2025, 3, 5, 22, 30, 15, 123), "05.03.2025"},
      {"2025-03-05T22:30:15Z", utc(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      {"2025-03-05T22:30:15z", utc(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      {"2025-03-05T22:30Z", utc(2025, 3, 5, 22, 30), "05.03.2025"},
      {"2025-03-05T22:30:15.123456789Z", utc(2025, 3, 5, 22, 30, 15, 123), "05.03.2025"},
      {"2025-03-06T01:30:15+03:00", utc(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      {"2025-03-06T01:30:15+0300", utc(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      {"2025-03-06T01:30:15+03", utc(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      {"2025-03-05T20:00:00-05:00", utc(2025, 3, 6, 1, 0), "06.03.2025"},
      {"2025-03-05T22:30:15-00:00", utc(2025, 3, 5, 22, 30, 15), "05.03.2025"},
      // Refused.
      {"", std::nullopt},
      {"скоро", std::nullopt},
      {" 2025-03-05", std::nullopt},
      {"2025-03-05T22:30:15Z ", std::nullopt},
      {"2025-3-5", std::nullopt},
      {"20250305", std::nullopt},
      {"20250305T223015Z", std::nullopt},
      {"2025-W10-3", std::nullopt},
      {"2025-064", std::nullopt},
      {"+2025-03-05", std::nullopt},
      {"2025-02-30T10:00:00Z", std::nullopt},
      {"2025-03-05T24:00:00", std::nullopt},
      {"2025-03-05T23:59:60Z", std::nullopt},
      {"2025-03-05T22", std::nullopt},
      {"2025-03-05Z", std::nullopt},
      {"2025-03-05T22:30:15.", std::nullopt},
      {"2025-03-05T22:30:15 Z", std::nullopt},
      {"2025-03-05T22:30:15+24:00", std::nullopt},
      {"2025-03-05T22:30:15+03:60", std::nullopt},
      {"2025-03-05T22:30:15+3", std::nullopt},
  };
  // A few days ahead of the accepted expiries, so a banner is due for each row that parses.
  const QDateTime now = utc(2025, 3, 1, 12, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    const std::optional<IsoDateTime> parsed = IsoDateTime::parse(text);
    // Fatal on purpose: the lines below dereference both optionals on the strength of this match.
    ASSERT_EQ(parsed.has_value(), c.instant.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->instant.toMSecsSinceEpoch(), c.instant->toMSecsSinceEpoch());
      EXPECT_EQ(parsed->shownDate.toString(QStringLiteral("dd.MM.yyyy")), QString::fromUtf8(c.shown));
    }

    // A refused text is not blanked: the page shows it exactly as it came.
    EXPECT_EQ(SubscriptionDisplay::_fmtDate(json(c.text)), parsed ? QString::fromUtf8(c.shown) : text);
    EXPECT_EQ(SubscriptionDisplay::daysLeft(json(c.text), now).has_value(), c.instant.has_value());
    HomeDashboardTab::Inputs in;
    in.currentSubscription = json{{"expiresAt", c.text}};
    EXPECT_EQ(HomeDashboardTab(in)._subscriptionBanner(now).has_value(), c.instant.has_value());
  }
}

}  // namespace
}  // namespace vesk
