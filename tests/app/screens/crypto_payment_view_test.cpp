/*
 * Tests paying for a subscription in cryptocurrency, from the texts of the view to the requests a
 * confirmation sends. Some tests build the view straight from a payment's JSON or put that JSON
 * into a subscription screen with _applyState. Two others go through the screen against the
 * development backend, pressing a payment button and waiting for the view. The last scripts the
 * backend to compare the order of requests exactly. A successful confirmation closes the page and
 * reloads once, while a refused one leaves the view open.
 */
#include "app/screens/crypto_payment_view.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "app/screens/copy_row.h"
#include "app/services/http_client.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_icon_button.h"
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

using CryptoPaymentTest = testing::SubscriptionScreenTest;

QString labelText(QWidget* in, const char* name) {
  auto* label = in->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<none>");
}

const char kWarning[] =
    "Отправляйте USDT только в сети TRC20 (Tron). Переводы в других сетях (ERC20, BEP20 и т.д.) не засчитываются.";

// The rows pin these rules: USDT is recognised in any letter case but shown as it was sent, and it
// hides the comment; for TON a non-empty comment becomes the memo; the amount may be a number or a
// string, and a missing one is shown as a dash.
TEST_F(CryptoPaymentTest, WhatTheViewShowsForEachCurrency) {
  const struct {
    json payment;
    const char* line;
    bool warning;
    const char* memo;  // nullptr: no memo row
  } cases[] = {
      {{{"paymentId", "1"}, {"wallet", "T1"}, {"amount", 1.2}, {"currency", "USDT"}, {"comment", "ignored"}},
       "Переведите 1.2 USDT", true, nullptr},
      {{{"paymentId", "1"}, {"wallet", "T1"}, {"amount", 1.2}, {"currency", "usdt"}, {"comment", "ignored"}},
       "Переведите 1.2 usdt", true, nullptr},
      {{{"paymentId", "1"}, {"wallet", "UQ1"}, {"amount", 0.35}, {"currency", "TON"}, {"comment", "VESK-1"}},
       "Переведите 0.35 TON", false, "VESK-1"},
      {{{"paymentId", "1"}, {"wallet", "UQ1"}, {"amount", "1"}, {"currency", "TON"}, {"comment", ""}},
       "Переведите 1 TON", false, nullptr},
      {{{"paymentId", "1"}, {"wallet", "UQ1"}, {"currency", "TON"}}, "Переведите — TON", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payment.dump());
    // The second argument is the busy flag: false here leaves the confirm button enabled, true in
    // the next test disables it and adds the spinner.
    CryptoPaymentView view(c.payment, false, {});
    EXPECT_EQ(labelText(&view, "cryptoAmount"), QString::fromUtf8(c.line));
    EXPECT_EQ(labelText(&view, "cryptoWarning"), c.warning ? QString::fromUtf8(kWarning) : QStringLiteral("<none>"));
    auto* address = find<CopyRow>(&view, QStringLiteral("cryptoAddress"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->label(), QStringLiteral("Адрес"));
    // Each row needs a wallet, since operator[] on a const json must not be used with a missing
    // key.
    EXPECT_EQ(address->value(), QString::fromStdString(c.payment["wallet"]));
    auto* memo = view.findChild<CopyRow*>(QStringLiteral("cryptoMemo"));
    EXPECT_EQ(memo != nullptr, c.memo != nullptr);
    // The expectation above does not stop the test on a mismatch, so both pointers are checked
    // before use.
    if (memo && c.memo) {
      EXPECT_EQ(memo->label(), QStringLiteral("Memo"));
      EXPECT_EQ(memo->value(), QString::fromUtf8(c.memo));
    }
    auto* confirm = find<VeskButton>(&view, QStringLiteral("cryptoConfirm"));
    EXPECT_EQ(confirm->text(), QStringLiteral("Я оплатил"));
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(find<VeskButton>(&view, QStringLiteral("cryptoBack"))->text(), QStringLiteral("Назад"));
  }
}

TEST_F(CryptoPaymentTest, BusyConfirmationShowsASpinner) {
  const json payment = {{"paymentId", "1"}, {"wallet", "T1"}, {"amount", 1.2}, {"currency", "USDT"}};
  CryptoPaymentView view(payment, true, {});
  auto* confirm = find<VeskButton>(&view, QStringLiteral("cryptoConfirm"));
  EXPECT_FALSE(confirm->isEnabled());
  auto* spinner = find<VeskProgressIndicator>(&view, QStringLiteral("cryptoConfirmSpinner"));
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->color(), QColor(Qt::white));
  // Going back stays possible while a confirmation is running.
  EXPECT_TRUE(find<VeskButton>(&view, QStringLiteral("cryptoBack"))->isEnabled());
}

// The whole value goes to the clipboard, also an empty one, followed by a one-second message.
TEST_F(CryptoPaymentTest, CopyingPutsTheWholeValueOnTheClipboard) {
  // Long enough that copying a shortened display text instead of the value would fail the
  // comparison.
  const QString longWallet = QString(200, u'W');
  for (const QString& wallet : {longWallet, QString()}) {
    // There is no API service behind this screen; what it shows comes from the state applied
    // below.
    auto* screen = new SubscriptionScreen(nullptr, {}, &opener_);
    stack_->push(screen);
    stack_->show();
    SubscriptionScreen::State state;
    state.loading = false;
    state.cryptoPayment = json{{"paymentId", "1"}, {"wallet", wallet.toStdString()},
                               {"amount", 1}, {"currency", "TON"}, {"comment", "memo"}};
    screen->_applyState(state);
    // A known text first: with the empty wallet the clipboard has to change from "before" to
    // empty, which a button that does nothing could not achieve.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click(find(screen, QStringLiteral("cryptoAddressCopy")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), wallet);
    VeskMessageBar* bar = VeskMessageBar::of(screen);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->currentText(), QStringLiteral("Скопировано"));
    EXPECT_EQ(bar->currentDuration(), 1000ms);
    click(find(screen, QStringLiteral("cryptoMemoCopy")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("memo"));
    // The message and the page are removed so that the second pass starts from the same point as
    // the first.
    bar->hideCurrent();
    stack_->pop();
  }
}

// USDT against the development backend: the view, a refused confirmation, then "Назад".
TEST_F(CryptoPaymentTest, UsdtPaymentRefusedThenAbandoned) {
  SubscriptionScreen* screen = open(newAccount());
  ASSERT_TRUE(waitLoaded(screen));
  click(find(screen, QStringLiteral("subscriptionPlan_30d")));
  click(find(screen, QStringLiteral("subscriptionPayUsdt")));
  // The view appears only after the backend has created the payment, hence the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->findChild<QWidget*>(QStringLiteral("cryptoView")); }, 30000));
  // The view takes the place of the plans, while the payment history stays on the page.
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("subscriptionPlans")), nullptr);
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("subscriptionHistory")), nullptr);
  EXPECT_EQ(labelText(screen, "cryptoAmount"), QStringLiteral("Переведите 3.5 USDT"));
  EXPECT_EQ(labelText(screen, "cryptoWarning"), QString::fromUtf8(kWarning));
  EXPECT_EQ(find<CopyRow>(screen, QStringLiteral("cryptoAddress"))->value(),
            QStringLiteral("TVeskDevWa11etLocalOnlyNotReal0001"));
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("cryptoMemo")), nullptr);

  click(find(screen, QStringLiteral("cryptoConfirm")));
  // Busy is set within the click itself, so the wait below cannot end before the confirmation has
  // started.
  EXPECT_TRUE(screen->state().busy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->state().busy; }, 30000));
  EXPECT_EQ(find<VeskErrorBox>(screen, QStringLiteral("subscriptionError"))->text(),
            QStringLiteral("Перевод ещё не поступил. Попробуйте позже."));
  // After a refusal the same payment stays on screen and can be confirmed again.
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("cryptoView")), nullptr);
  EXPECT_TRUE(find(screen, QStringLiteral("cryptoConfirm"))->isEnabled());
  // The depth counts pushed pages without the root: 1 while this page is open, 0 once it has
  // closed.
  EXPECT_EQ(stack_->depth(), 1);
  EXPECT_EQ(reloads_, 0);

  click(find(screen, QStringLiteral("cryptoBack")));
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("cryptoView")), nullptr);
  // Leaving the view brings the plans back on the same page, ready for another payment.
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("subscriptionPlans")), nullptr);
  EXPECT_TRUE(find(screen, QStringLiteral("subscriptionPlan_30d")) &&
              find<QAbstractButton>(screen, QStringLiteral("subscriptionPayTon"))->isEnabled());
}

// TON for an account whose subscription is already active (paid by card): the check and the subscription
// query settle it; a confirmation request would be refused, since this transfer never arrives.
TEST_F(CryptoPaymentTest, TonPaymentForAnActiveSubscriptionSkipsTheConfirmation) {
  const auto api = newAccount();
  const json card = runTask(api->createCardPayment(QStringLiteral("7d")));
  const QUrl page(QString::fromStdString(card.at("redirectUrl").get<std::string>()));
  // Submits the payment page's form as a browser would, so that the account has its subscription
  // before the screen is opened.
  ASSERT_EQ(runTask(HttpClient::send("POST", QUrl(page.toString() + "/complete"),
                                     {{"Content-Type", "application/x-www-form-urlencoded"}}, "action=pay"))
                .status,
            200);

  SubscriptionScreen* screen = open(api);
  ASSERT_TRUE(waitLoaded(screen));
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("subscriptionCurrent")), nullptr);
  click(find(screen, QStringLiteral("subscriptionPayTon")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->findChild<QWidget*>(QStringLiteral("cryptoView")); }, 30000));
  EXPECT_EQ(labelText(screen, "cryptoAmount"), QStringLiteral("Переведите 0.35 TON"));
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("cryptoWarning")), nullptr);
  auto* memo = find<CopyRow>(screen, QStringLiteral("cryptoMemo"));
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->value().startsWith(QStringLiteral("VESK-")));

  QPointer<SubscriptionScreen> guard(screen);
  click(find(screen, QStringLiteral("cryptoConfirm")));
  // Waits on the reload counter and not on the screen's state, because success closes the page and
  // `screen` must not be used afterwards.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reloads_ > 0; }, 30000));
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(stack_->depth(), 0);
  // The page has been popped by now, so the message is looked up from the stack.
  VeskMessageBar* bar = VeskMessageBar::of(stack_.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->currentText(), QStringLiteral("Подписка активирована"));
  EXPECT_EQ(bar->currentDuration(), 4000ms);
}

// The requests of a confirmation, in order, against a scripted backend.
TEST_F(CryptoPaymentTest, ConfirmationRequests) {
  const json plan = {{"id", "7d"}, {"name", "7 дней"}, {"priceRub", 99}, {"priceUsdt", 1.2}};
  const struct {
    const char* what;
    json payment;
    // What the subscription query returns after the check; null stands for no subscription. Only a
    // JSON true counts as active: the row with the string "true" still goes on to the confirmation
    // and is refused with 409.
    json subscriptionAfterCheck;
    int confirmStatus;
    // The requests expected after the click, in order. "active after the check" stops after two,
    // and without a payment id none is sent.
    std::vector<std::string> requests;
    bool closes;
    // nullptr: no error text is expected.
    const char* error;
  } cases[] = {
      {"confirmed", {{"paymentId", "p1"}, {"wallet", "W"}, {"amount", 1}, {"currency", "TON"}}, nullptr, 200,
       {"POST /api/payments/crypto/check-now", "GET /api/subscription/current", "POST /api/payments/crypto/confirm"},
       true, nullptr},
      {"active after the check", {{"paymentId", "p1"}, {"wallet", "W"}, {"amount", 1}, {"currency", "TON"}},
       {{"isActive", true}}, 200, {"POST /api/payments/crypto/check-now", "GET /api/subscription/current"}, true, nullptr},
      {"inactive, refused", {{"paymentId", "p1"}, {"wallet", "W"}, {"amount", 1}, {"currency", "TON"}},
       {{"isActive", "true"}}, 409,
       {"POST /api/payments/crypto/check-now", "GET /api/subscription/current", "POST /api/payments/crypto/confirm"},
       false, "Платёж не найден"},
      {"no payment id", {{"wallet", "W"}, {"amount", 1}, {"currency", "TON"}}, nullptr, 200, {}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reloads_ = 0;
    // Replaced on each pass, because the answers come from the current row.
    server_.setHandler([&](const RecordedRequest& r) {
      if (r.target == "/api/subscription/current") return jsonAnswer(200, {{"subscription", c.subscriptionAfterCheck}});
      if (r.target == "/api/payments/crypto/confirm") {
        // The hash has to be sent as an explicit null; a body without the key would not compare
        // equal.
        EXPECT_EQ(json::parse(r.body), (json{{"paymentId", "p1"}, {"txHash", nullptr}}));
        return c.confirmStatus == 200 ? jsonAnswer(200, {{"ok", true}}) : jsonAnswer(c.confirmStatus, {{"error", "Платёж не найден"}});
      }
      // Whatever else the screen asks for, its own load and the check included, gets a plain ok.
      return jsonAnswer(200, {{"ok", true}});
    });
    auto* screen = new SubscriptionScreen(scriptedApi(), [this] { ++reloads_; }, &opener_);
    stack_->push(screen);
    stack_->show();
    // Start from the crypto view without a load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->state().loading; }, 10000));
    // The screen's load has already made requests of its own. If there were three, `before` is 3
    // and the comparison below starts at index 3, leaving just those caused by the click.
    const size_t before = server_.requests().size();
    SubscriptionScreen::State state;
    state.plans = {plan};
    state.loading = false;
    state.selectedPlan = QStringLiteral("7d");
    state.cryptoPayment = c.payment;
    screen->_applyState(state);
    click(find(screen, QStringLiteral("cryptoConfirm")));
    if (c.requests.empty()) {
      EXPECT_FALSE(screen->state().busy);
      // With no request expected there is nothing to wait for, so a fixed pause gives a stray one
      // time to arrive and fail the comparison.
      QTest::qWait(200);
    } else {
      // The counter is tested first: once it has risen the page is closed, and the short circuit
      // keeps `screen` from being read.
      ASSERT_TRUE(QTest::qWaitFor([&] { return reloads_ > 0 || !screen->state().busy; }, 10000));
    }
    const auto all = targets();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), c.requests);
    EXPECT_EQ(reloads_, c.closes ? 1 : 0);
    EXPECT_EQ(stack_->depth(), c.closes ? 0 : 1);
    // `screen` is touched again only in the rows where the page stays open. A missing error box
    // and an empty text are treated alike.
    if (!c.closes) {
      auto* error = screen->findChild<VeskErrorBox*>(QStringLiteral("subscriptionError"));
      EXPECT_EQ(error ? error->text() : QString(), c.error ? QString::fromUtf8(c.error) : QString());
      EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("cryptoView")), nullptr);
      // Closing pages pop themselves; this one has to be popped here, or the next row would find a
      // depth of 2.
      stack_->pop();
    }
    if (auto* bar = VeskMessageBar::of(stack_.get())) bar->hideCurrent();
    // Runs the event loop briefly, so that events left by this page are handled before the next
    // row starts.
    QTest::qWait(10);
  }
}

}  // namespace
}  // namespace vesk
