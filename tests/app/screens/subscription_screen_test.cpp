/*
 * Drives the subscription page through its fixture and checks what a user would see: plan tiles,
 * the current card, payment history, errors and messages. Some tests run a new account against the
 * development backend; the others script the answers of a loopback server, which lets them send
 * malformed, refused or late replies. A test opens the page on stack_, waits for the load, clicks,
 * then reads both the widgets and screen->state(). Browser launches go to opener_, whose asked and
 * opened lists show how far a payment got. Loading and paying are asynchronous, so results are
 * waited for rather than read right after a click.
 */
#include "app/screens/subscription_screen.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QScrollArea>

#include "app/screens/plan_tile.h"
#include "app/services/http_client.h"
#include "app/widgets/page_frame.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "tests/app/screens/subscription_screen_fixture.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::CannedResponse;
using testing::RecordedRequest;
using testing::runTask;
using namespace std::chrono_literals;

using SubscriptionScreenTest = testing::SubscriptionScreenTest;

QString labelText(QWidget* in, const char* name) {
  auto* label = in->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<none>");
}

// What a browser does on the development backend's payment page: load it and submit its form.
void payOnPage(const QUrl& page) {
  // The ASSERT macros return from this helper only; after a failure here the calling test still
  // runs on, so its later checks may fail as well.
  const HttpResponse loaded = runTask(HttpClient::send("GET", page, {}));
  ASSERT_EQ(loaded.status, 200);
  // The pattern expects method before action, separated by one space. A page that writes the form
  // tag in any other way fails at the hasMatch check.
  const auto match = QRegularExpression(QStringLiteral(R"re(<form method="post" action="([^"]+)">)re"))
                         .match(QString::fromUtf8(loaded.body));
  ASSERT_TRUE(match.hasMatch());
  // The captured action may be relative, so it is resolved against the page address before
  // posting.
  const HttpResponse paid = runTask(HttpClient::send(
      "POST", page.resolved(QUrl(match.captured(1))), {{"Content-Type", "application/x-www-form-urlencoded"}},
      "action=pay"));
  ASSERT_EQ(paid.status, 200);
}

TEST_F(SubscriptionScreenTest, LoadsThePlansAndSelectsTheFirst) {
  SubscriptionScreen* screen = open(newAccount());
  EXPECT_EQ(stack_->topFrame()->title(), QStringLiteral("Подписка и оплата"));
  // Checked before the wait because the indicator exists only while the load runs; after
  // waitLoaded it must be gone.
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("subscriptionLoading")), nullptr);
  ASSERT_TRUE(waitLoaded(screen));
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("subscriptionLoading")), nullptr);

  // Expected tiles, with the first plan preselected. Amounts carry no needless decimals: 3.5 stays
  // 3.5, while one TON is written "1 TON".
  const struct {
    const char* id;
    const char* name;
    const char* price;
    bool selected;
  } plans[] = {{"7d", "7 дней", "99 ₽ · 1.2 USDT · 0.35 TON", true},
               {"30d", "30 дней", "299 ₽ · 3.5 USDT · 1 TON", false},
               {"365d", "365 дней", "2490 ₽ · 29 USDT · 8.5 TON", false}};
  for (const auto& p : plans) {
    auto* tile = find<PlanTile>(screen, QStringLiteral("subscriptionPlan_") + p.id);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->name(), QString::fromUtf8(p.name));
    EXPECT_EQ(tile->priceLine(), QString::fromUtf8(p.price));
    EXPECT_EQ(tile->isSelected(), p.selected) << p.id;
  }
  EXPECT_EQ(screen->state().selectedPlan, QStringLiteral("7d"));
  // An account that never paid has no current card at all, rather than an empty one, and its
  // history shows a placeholder text.
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("subscriptionCurrent")), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("subscriptionError")), nullptr);
  EXPECT_EQ(labelText(screen, "subscriptionHistoryEmpty"), QStringLiteral("Пока нет оплаченных платежей"));
  EXPECT_EQ(labelText(screen, "subscriptionUsdtNote"), QStringLiteral("USDT принимается в сети TRC20 (Tron)."));
  EXPECT_EQ(find<VeskButton>(screen, QStringLiteral("subscriptionPayCard"))->text(), QStringLiteral("Карта (₽)"));

  // Picks the last plan on purpose: it differs from the default "7d", so the check after the
  // reload can tell a kept choice from a fresh default.
  click(find(screen, QStringLiteral("subscriptionPlan_365d")));
  EXPECT_EQ(screen->state().selectedPlan, QStringLiteral("365d"));
  EXPECT_TRUE(find<PlanTile>(screen, QStringLiteral("subscriptionPlan_365d"))->isSelected());
  EXPECT_FALSE(find<PlanTile>(screen, QStringLiteral("subscriptionPlan_7d"))->isSelected());

  // A reload keeps the choice.
  click(find(screen, QStringLiteral("subscriptionRefresh")));
  // The flag must already be set when the click returns, before any answer has come.
  EXPECT_TRUE(screen->state().loading);
  ASSERT_TRUE(waitLoaded(screen));
  EXPECT_TRUE(find<PlanTile>(screen, QStringLiteral("subscriptionPlan_365d"))->isSelected());
}

// Follows one payment from the click to the paid subscription. The page closes once the browser is
// opened, so the payment becomes visible only when a new page loads.
TEST_F(SubscriptionScreenTest, CardPaymentOpensThePageAndTheReloadShowsTheSubscription) {
  const auto api = newAccount();
  SubscriptionScreen* screen = open(api);
  ASSERT_TRUE(waitLoaded(screen));
  // Chooses a plan other than the preselected one, so the "30 дней" texts below prove that the
  // selection reached the backend.
  click(find(screen, QStringLiteral("subscriptionPlan_30d")));
  click(find(screen, QStringLiteral("subscriptionPayCard")));
  // Both effects belong to the time before the answer: busy is set by the click, and another
  // payment method is disabled so that a second payment cannot start.
  EXPECT_TRUE(screen->state().busy);
  EXPECT_FALSE(find(screen, QStringLiteral("subscriptionPayUsdt"))->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opener_.opened.isEmpty(); }, 30000));

  const QUrl page = opener_.opened.front();
  // asked holds the addresses checked for being openable, opened those really launched. Equal
  // lists mean one check and one launch of the same address.
  EXPECT_EQ(opener_.asked, opener_.opened);
  EXPECT_TRUE(page.toString().startsWith(backend_->baseUrl() + QStringLiteral("/pay/"))) << page.toString().toStdString();
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(stack_->depth(), 0);  // the page closed itself
  // The message belongs to the stack, not to the page, and therefore outlives the page that closed
  // itself.
  VeskMessageBar* bar = VeskMessageBar::of(stack_.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->currentText(), QStringLiteral("После оплаты вернитесь в приложение и нажмите «Обновить»"));
  EXPECT_EQ(bar->currentDuration(), 5000ms);

  payOnPage(page);

  // The same api object keeps the session, so the new page loads the account that has just paid.
  SubscriptionScreen* again = open(api);
  ASSERT_TRUE(waitLoaded(again));
  auto* current = find(again, QStringLiteral("subscriptionCurrent"));
  ASSERT_NE(current, nullptr);
  // The date is built in UTC to match the page; local time could give the neighbouring day around
  // midnight.
  const QString until = QDateTime::currentDateTimeUtc().addDays(30).date().toString(QStringLiteral("dd.MM.yyyy"));
  EXPECT_EQ(labelText(current, "subscriptionCurrentLine"), QStringLiteral("30 дней · до ") + until);
  auto* daysBar = find<VeskProgressIndicator>(current, QStringLiteral("subscriptionDaysBar"));
  ASSERT_NE(daysBar, nullptr);
  // Part of the first day has passed, so 29 whole days of 30 are expected, about 0.967. The
  // tolerance 0.04 is a little more than one day (1/30, about 0.033). A bar without a value
  // becomes -1 and fails.
  EXPECT_NEAR(daysBar->value().value_or(-1), 29.0 / 30, 0.04);

  auto* history = find(again, QStringLiteral("subscriptionHistory"));
  ASSERT_NE(history, nullptr);
  const auto rows = history->findChildren<QWidget*>(QStringLiteral("subscriptionPayment"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(labelText(rows[0], "paymentTitle"), QStringLiteral("30 дней · Карта (₽)"));
  EXPECT_EQ(labelText(rows[0], "paymentDevice"), QStringLiteral("Windows · abcdef01"));
  EXPECT_EQ(labelText(rows[0], "paymentAmount"), QStringLiteral("299 ₽"));
  const QString paidOn = labelText(rows[0], "paymentDate");
  EXPECT_EQ(paidOn, QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("dd.MM.yyyy")));
}

// Refusals keep the page open, not busy, with the reason in the error box.
TEST_F(SubscriptionScreenTest, CardPaymentRefusals) {
  const json plan = {{"id", "7d"}, {"name", "7 дней"}, {"priceRub", 99}, {"priceUsdt", 1.2}};
  // Each row gives the plan list, the browser's behaviour and the answer to the payment request,
  // then the error text and the launch counts. A file: address is dropped before the opener is
  // asked (0 asked). A browser that cannot open it gives 1 asked, 0 opened; one that fails to
  // start gives 1 and 1. A refusal without an "error" member shows the JSON body itself.
  const struct {
    const char* what;
    json plans;
    bool openable;
    CannedResponse answer;
    const char* error;
    int asked;
    bool opens = true;  // what the browser answers to the open
    // The defaults suit the rows that never reach a launch, so only the last browser row has to
    // spell out both values.
    int opened = 0;
  } cases[] = {
      {"no plans", json::array(), true, {}, "Выберите тариф", 0},
      {"no address", json::array({plan}), true, jsonAnswer(200, {{"paymentId", "p"}}),
       "Не удалось открыть страницу оплаты", 0},
      {"not a web page", json::array({plan}), true, jsonAnswer(200, {{"redirectUrl", "file:///etc/passwd"}}),
       "Не удалось открыть страницу оплаты", 0},
      {"browser cannot open", json::array({plan}), false,
       jsonAnswer(200, {{"redirectUrl", "http://127.0.0.1:9/pay"}}), "Не удалось открыть страницу оплаты", 1},
      {"browser did not open", json::array({plan}), true,
       jsonAnswer(200, {{"redirectUrl", "http://127.0.0.1:9/pay"}}), "Не удалось открыть страницу оплаты", 1,
       false, 1},
      {"backend refuses", json::array({plan}), true, jsonAnswer(400, {{"error", "Неизвестный тариф"}}),
       "Неизвестный тариф", 0},
      {"refusal without error member", json::array({plan}), true, jsonAnswer(503, {{"status", "down"}}),
       R"({"status":"down"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The opener is shared by all rows; without the reset the counts of earlier rows would add up.
    opener_ = {};
    opener_.openable = c.openable;
    opener_.opens = c.opens;
    script(c.plans, nullptr, json::array(), [&](const RecordedRequest&) { return c.answer; });
    SubscriptionScreen* screen = open(scriptedApi());
    ASSERT_TRUE(waitLoaded(screen));
    click(find(screen, QStringLiteral("subscriptionPayCard")));
    // Waits for the box itself, since the refusal arrives after the click has returned. The longer
    // checks that follow rely on it being there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->findChild<VeskErrorBox*>(QStringLiteral("subscriptionError")); }, 10000));
    EXPECT_EQ(find<VeskErrorBox>(screen, QStringLiteral("subscriptionError"))->text(), QString::fromUtf8(c.error));
    EXPECT_FALSE(screen->state().busy);
    EXPECT_TRUE(find(screen, QStringLiteral("subscriptionPayCard"))->isEnabled());
    EXPECT_EQ(opener_.asked.size(), c.asked);
    EXPECT_EQ(opener_.opened.size(), c.opened);
    // One page on the stack means that the refused payment did not close it; reloads_ is not reset
    // between rows and has to stay 0 through all of them.
    EXPECT_EQ(stack_->depth(), 1);
    EXPECT_EQ(reloads_, 0);
    // Removes the page so that the next row starts from an empty stack and the depth check holds
    // again.
    stack_->pop();
  }
}

TEST_F(SubscriptionScreenTest, CurrentCardOnlyForAnActiveSubscription) {
  // The extra hour covers the time the test itself takes: without it, 45 days would soon count as
  // 44 whole days.
  const QString in45 = QDateTime::currentDateTimeUtc().addDays(45).addSecs(3600).toString(Qt::ISODate);
  const QString in15 = QDateTime::currentDateTimeUtc().addDays(15).addSecs(3600).toString(Qt::ISODate);
  // The bar measures remaining days against 30, not against the length of the plan: 45 days are
  // capped at 1.0, and 15 days of a "90d" plan give 15/30 = 0.5. A missing plan or date is shown
  // as a dash. The string "true" does not count as active. A null line skips the text check where
  // the date depends on today.
  const struct {
    json subscription;
    bool card;
    const char* line;
    std::optional<qreal> bar;
  } cases[] = {
      {{{"isActive", true}, {"plan", "30d"}, {"expiresAt", in45.toStdString()}}, true, nullptr, 1.0},
      {{{"isActive", true}, {"plan", "90d"}, {"expiresAt", in15.toStdString()}}, true, nullptr, 0.5},
      {{{"isActive", true}, {"expiresAt", "2025-03-05T22:30:00Z"}}, true, "— · до 05.03.2025", std::nullopt},
      {{{"isActive", true}, {"plan", "7d"}}, true, "7 дней · до —", std::nullopt},
      {{{"isActive", false}, {"plan", "30d"}}, false, nullptr, std::nullopt},
      {{{"isActive", "true"}, {"plan", "30d"}}, false, nullptr, std::nullopt},
      {nullptr, false, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subscription.dump());
    // The plan list is empty, so the name "7 дней" must come from the plan id alone.
    script(json::array(), c.subscription, json::array());
    SubscriptionScreen* screen = open(scriptedApi());
    ASSERT_TRUE(waitLoaded(screen));
    // Uses findChild directly because a missing card is the expected result in some rows.
    auto* card = screen->findChild<QWidget*>(QStringLiteral("subscriptionCurrent"));
    EXPECT_EQ(card != nullptr, c.card);
    if (card) {
      if (c.line) {
        EXPECT_EQ(labelText(card, "subscriptionCurrentLine"), QString::fromUtf8(c.line));
      }
      auto* bar = card->findChild<VeskProgressIndicator*>(QStringLiteral("subscriptionDaysBar"));
      // A missing bar and a bar without a value are treated alike here; both compare equal to
      // nullopt.
      EXPECT_EQ(bar ? bar->value() : std::nullopt, c.bar);
    }
    stack_->pop();
  }
}

TEST_F(SubscriptionScreenTest, HistoryRowsInTheOrderReceived) {
  // The first row has a null completedAt, so createdAt supplies the date, and its blank device
  // text must leave no label. The second has both values. 22:30 UTC also shows that the date is
  // not moved to a later local day.
  const json history = json::array({
      {{"plan", "30d"}, {"method", "crypto"}, {"currency", "USDT"}, {"amount", 3.5}, {"completedAt", nullptr},
       {"createdAt", "2025-03-05T22:30:00Z"}, {"deviceDisplay", "  "}},
      {{"plan", "7d"}, {"method", "yookassa"}, {"currency", "RUB"}, {"amount", 99}, {"completedAt", "2025-01-02T10:00:00Z"},
       {"deviceDisplay", "Windows · 01234567"}},
  });
  script(json::array(), nullptr, history);
  SubscriptionScreen* screen = open(scriptedApi());
  ASSERT_TRUE(waitLoaded(screen));
  const auto rows = find(screen, QStringLiteral("subscriptionHistory"))->findChildren<QWidget*>(QStringLiteral("subscriptionPayment"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(labelText(rows[0], "paymentTitle"), QStringLiteral("30 дней · USDT"));
  // Only spaces count as no device: the label is not created, which differs from a label with
  // empty text.
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("paymentDevice")), nullptr);
  EXPECT_EQ(labelText(rows[0], "paymentDate"), QStringLiteral("05.03.2025"));
  EXPECT_EQ(labelText(rows[0], "paymentAmount"), QStringLiteral("3.5 USDT"));
  EXPECT_EQ(labelText(rows[1], "paymentTitle"), QStringLiteral("7 дней · Карта (₽)"));
  EXPECT_EQ(labelText(rows[1], "paymentDevice"), QStringLiteral("Windows · 01234567"));
  EXPECT_EQ(labelText(rows[1], "paymentDate"), QStringLiteral("02.01.2025"));
  EXPECT_EQ(labelText(rows[1], "paymentAmount"), QStringLiteral("99 ₽"));
  // No plans: the headings and the buttons still show.
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("subscriptionPayTon")), nullptr);
}

TEST_F(SubscriptionScreenTest, LoadingErrorKeepsWhatWasShown) {
  const json plan = {{"id", "7d"}, {"name", "7 дней"}, {"priceRub", 99}, {"priceUsdt", 1.2}};
  // The first load has to succeed, because the test is about its tile surviving the failed one.
  script(json::array({plan}), nullptr, json::array());
  SubscriptionScreen* screen = open(scriptedApi());
  ASSERT_TRUE(waitLoaded(screen));
  // A plan list that is not a list is a reading failure of the whole load.
  server_.setHandler([](const RecordedRequest&) { return jsonAnswer(200, {{"plans", "none"}}); });
  click(find(screen, QStringLiteral("subscriptionRefresh")));
  // Waits for the error rather than for a finished load, as this reload is meant to fail.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->state().error.has_value(); }, 10000));
  EXPECT_FALSE(screen->state().loading);
  // Only a non-empty text is required; the exact wording is left open here.
  EXPECT_FALSE(find<VeskErrorBox>(screen, QStringLiteral("subscriptionError"))->text().isEmpty());
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("subscriptionPlan_7d")), nullptr);
}

TEST_F(SubscriptionScreenTest, LayoutSwitchesAtEightHundredSixty) {
  const json plan = {{"id", "7d"}, {"name", "7 дней"}, {"priceRub", 99}, {"priceUsdt", 1.2}};
  script(json::array({plan}), nullptr, json::array());
  SubscriptionScreen* screen = open(scriptedApi());
  ASSERT_TRUE(waitLoaded(screen));
  // 859 and 860 fix the boundary, with 860 already wide. The later widths cross it again in both
  // directions, so the layout must also change back.
  const struct {
    int width;
    bool wide;
  } cases[] = {{859, false}, {860, true}, {1280, true}, {700, false}, {860, true}};
  for (const auto& c : cases) {
    stack_->resize(c.width, 720);
    // Lets the stack pass its new size on to the page before the width is read.
    QApplication::processEvents();
    ASSERT_EQ(screen->width(), c.width);
    EXPECT_EQ(screen->isWide(), c.wide) << c.width;
    // Widgets are looked up again for each width, so no pointer from the previous layout is used.
    auto* main = find<QScrollArea>(screen, QStringLiteral("subscriptionScroll"));
    auto* history = find(screen, QStringLiteral("subscriptionHistory"));
    auto* plans = find(screen, QStringLiteral("subscriptionPlans"));
    ASSERT_TRUE(main && history && plans);
    // Wide: the history is a column of its own beside the plans; narrow: it scrolls under them.
    EXPECT_EQ(main->isAncestorOf(history), !c.wide) << c.width;
    EXPECT_EQ(screen->findChild<QScrollArea*>(QStringLiteral("subscriptionHistoryScroll")) != nullptr, c.wide) << c.width;
  }
}

TEST_F(SubscriptionScreenTest, ResultsAfterCloseAreDropped) {
  const json plan = {{"id", "7d"}, {"name", "7 дней"}, {"priceRub", 99}, {"priceUsdt", 1.2}};
  // Each answer is held back for 300 ms, long enough for the page to be closed first.
  server_.setHandler([&](const RecordedRequest& r) {
    if (r.target == "/api/subscription/plans") return jsonAnswer(200, {{"plans", json::array({plan})}}, 300ms);
    return jsonAnswer(200, {{"redirectUrl", "http://127.0.0.1:9/pay"}}, 300ms);
  });
  // A load that finishes after the page is gone.
  SubscriptionScreen* screen = open(scriptedApi());
  // The guard turns null when the page is destroyed, which may happen some time after pop().
  QPointer<SubscriptionScreen> guard(screen);
  stack_->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !guard; }, 5000));
  // 600 ms is twice the delay of the answer, so a late result would show its effects within this
  // wait.
  QTest::qWait(600);
  // The load stops after its first answer: no request for the subscription or the history follows
  // once the page is gone.
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/subscription/plans"});

  // A card payment whose answer arrives after the page is gone still opens the payment page, but neither
  // reloads nor shows anything.
  script(json::array({plan}), nullptr, json::array(),
         [](const RecordedRequest&) { return jsonAnswer(200, {{"redirectUrl", "http://127.0.0.1:9/pay"}}, 300ms); });
  screen = open(scriptedApi());
  ASSERT_TRUE(waitLoaded(screen));
  click(find(screen, QStringLiteral("subscriptionPayCard")));
  // Set before pop(), while the pointer is still valid; afterwards the guard reports the deletion.
  guard = screen;
  stack_->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !guard; }, 5000));
  QTest::qWait(600);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opener_.opened.isEmpty(); }, 5000));
  // Contrast with the normal payment, which reloads once and shows a message on the stack.
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(VeskMessageBar::of(stack_.get()), nullptr);
}

}  // namespace
}  // namespace vesk
