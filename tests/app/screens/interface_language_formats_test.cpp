/*
 * Checks that numbers, dates and payment texts on the home and subscription screens come out right
 * in both Russian and English. Each test gives a table of inputs with both expected texts, plus a
 * small function that calls one formatter, to a shared helper, which installs a language and
 * compares every row. The installed language is state shared across the process, so the formatters
 * take no language argument, and the base fixture sets Russian again at teardown.
 */
#include <QDateTime>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/screens/crypto_payment_view.h"
#include "app/screens/home_dashboard_tab.h"
#include "app/screens/subscription_display.h"
#include "tests/app/screens/interface_language_fixture.h"

namespace vesk {
namespace {

using nlohmann::json;
using D = SubscriptionDisplay;

// One value written both ways: Russian exactly as before the English interface existed, English as its
// readers expect it.
struct Written {
  // Both texts are UTF-8 bytes and are decoded with QString::fromUtf8 before comparison.
  const char* russian;
  const char* english;
};

// Checks `write` over `cases` in each interface language in turn.
class InterfaceLanguageFormatsTest : public testing::ScreenLanguageTest {
 protected:
  // Callers must spell out Input, because a nested braced list gives the compiler nothing to
  // deduce it from; Write is deduced from the lambda.
  template <typename Input, typename Write>
  void expectBothWays(const std::vector<std::pair<Input, Written>>& cases, Write write) {
    // Russian runs a second time to catch English text that lingers after switching back.
    for (const UiLanguage language : {UiLanguage::russian, UiLanguage::english, UiLanguage::russian}) {
      // A failed install ends only this helper call, since ASSERT returns from the current
      // function; a test with several tables goes on to its next one.
      ASSERT_TRUE(install(language));
      const bool english = language == UiLanguage::english;
      for (const auto& [input, written] : cases) {
        EXPECT_EQ(write(input), QString::fromUtf8(english ? written.english : written.russian))
            << (english ? "english " : "russian ") << ::testing::PrintToString(input);
      }
    }
  }
};

TEST_F(InterfaceLanguageFormatsTest, ByteCountsNameTheirUnitsInTheLanguage) {
  // Units step by 1024 and negative counts show as zero. 1280 / 1024 = 1.25 rounds to 1.3, while
  // 1048575 is one byte short of a megabyte, so it stays in kilobytes even though it rounds to
  // 1024.0.
  expectBothWays<qint64>(
      {
          {std::numeric_limits<qint64>::min(), {"0 Б", "0 B"}},
          {0, {"0 Б", "0 B"}},
          {1, {"1 Б", "1 B"}},
          {1023, {"1023 Б", "1023 B"}},
          {1280, {"1.3 КБ", "1.3 KB"}},
          {1048575, {"1024.0 КБ", "1024.0 KB"}},
          {1572864, {"1.50 МБ", "1.50 MB"}},
          {5LL * 1073741824 + 536870912, {"5.50 ГБ", "5.50 GB"}},
      },
      [](qint64 n) { return HomeDashboardTab::_formatBytes(n); });
}

TEST_F(InterfaceLanguageFormatsTest, PacketCountsGroupDigitsAsTheLanguageDoes) {
  // Digits are grouped up to 99999; the larger rows are shortened instead, so 100050 becomes
  // 100.05 thousand and rounds to 100.1k.
  expectBothWays<qint64>(
      {
          {0, {"0", "0"}},
          {999, {"999", "999"}},
          {1000, {"1 000", "1,000"}},
          {99999, {"99 999", "99,999"}},
          {-1234, {"-1 234", "-1,234"}},
          // Shortened counts read the same in both.
          {100050, {"100.1k", "100.1k"}},
          {1235000, {"1.24M", "1.24M"}},
      },
      [](qint64 n) { return HomeDashboardTab::_formatPackets(n); });
}

TEST_F(InterfaceLanguageFormatsTest, DaysLeftTakeTheLanguagesPluralForms) {
  // A fixed UTC clock keeps the day counts independent of when and where the test runs.
  const QDateTime now(QDate(2024, 5, 10), QTime(12, 0), Qt::UTC);
  HomeDashboardTab::Inputs in;
  in.config = QStringLiteral("vless://id@127.0.0.1:443#node");
  HomeDashboardTab tab(in);
  expectBothWays<qint64>(
      {
          {0, {"Активна ещё 0 дней.", "Active for 0 more days."}},
          {1, {"Активна ещё 1 день.", "Active for 1 more day."}},
          {3, {"Активна ещё 3 дня.", "Active for 3 more days."}},
          {11, {"Активна ещё 11 дней.", "Active for 11 more days."}},
          // A Russian singular form that English writes as a plural.
          {21, {"Активна ещё 21 день.", "Active for 21 more days."}},
          {101, {"Активна ещё 101 день.", "Active for 101 more days."}},
          {-2,
           {"Подписка истекла — продлите в «Подписка и оплата».",
            "Your subscription has expired — renew it in “Subscription & payment”."}},
      },
      [&](qint64 days) {
        // Half a day over the count: whole days are truncated.
        in.currentSubscription =
            json{{"expiresAt", now.addSecs(days * 86400 + 43200).toString(Qt::ISODate).toStdString()}};
        // One tab serves all rows and language passes, so the new expiry must be handed over
        // before the banner is requested. For -2 the expiry lies a day and a half before now,
        // which selects the expired text.
        tab.setInputs(in);
        // A missing banner becomes an empty string, which fails the comparison because every row
        // expects text.
        return tab._subscriptionBanner(now).value_or(QString());
      });
}

TEST_F(InterfaceLanguageFormatsTest, DatesPlansAndPaymentLinesFollowTheLanguage) {
  // In the zoned row, 23:30 at two hours behind UTC is 01:30 UTC the next day, which also moves
  // the year.
  expectBothWays<json>(
      {
          {"2027-03-05", {"05.03.2027", "Mar 5, 2027"}},
          {"2027-12-25T10:00:00", {"25.12.2027", "Dec 25, 2027"}},
          // A zoned instant shows its UTC date.
          {"2026-12-31T23:30:00-02:00", {"01.01.2027", "Jan 1, 2027"}},
          // What does not parse is shown as it came.
          {"soon", {"soon", "soon"}},
          {nullptr, {"—", "—"}},
      },
      [](const json& value) { return D::_fmtDate(value); });
  // A code that is not a day count, such as trial, is returned unchanged.
  expectBothWays<json>(
      {
          {"7d", {"7 дней", "7 days"}},
          {"30d", {"30 дней", "30 days"}},
          {"365d", {"365 дней", "365 days"}},
          {"trial", {"trial", "trial"}},
      },
      [](const json& code) { return D::_planLabel(code); });
  expectBothWays<json>(
      {
          {json{{"method", "yookassa"}}, {"Карта (₽)", "Card (₽)"}},
          {json{{"method", "crypto"}, {"currency", "USDT"}}, {"USDT", "USDT"}},
      },
      [](const json& payment) { return D::_methodRu(payment); });
  // A missing amount turns into a dash while the currency is still shown.
  expectBothWays<json>(
      {
          {json{{"amount", 12.5}, {"currency", "USDT"}}, {"Переведите 12.5 USDT", "Send 12.5 USDT"}},
          {json{{"currency", "TON"}}, {"Переведите — TON", "Send — TON"}},
      },
      [](const json& payment) { return CryptoPaymentView::transferLine(payment); });
}

}  // namespace
}  // namespace vesk
