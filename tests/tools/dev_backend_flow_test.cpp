// Whole flows of the backend client against the development backend running as a separate process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <ctime>
#include <memory>

#include "app/foundation/app_error.h"
#include "app/services/api_service.h"
#include "app/services/http_client.h"
#include "tests/support/error_of.h"
#include "tests/support/run_task.h"
#include "tests/tools/dev_backend_process.h"
#include "tools/dev_backend/totp.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::DevBackendProcess;
using ::testing::HasSubstr;
using testing::errorOf;
using testing::runTask;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Drives ApiService through registration, sign-in, payment and configuration against a
// DevBackendProcess. Tests of the DevBackendFlow fixture share one seeded process, so accounts and
// payments made by one remain for the next; the other suites start their own with the options they
// need. A flow registers or logs in first, then copies the returned token into the client for the
// calls that follow. runTask gives a call's result or lets its exception out, while errorOf yields
// the refusal text to compare.
constexpr char kDemoEmail[] = "demo@vesk.local";
constexpr char kTotpEmail[] = "totp@vesk.local";

// Throws when the value is not a string, so a null field ends the test instead of passing as empty
// text.
QString str(const json& value) {
  return QString::fromStdString(value.get<std::string>());
}

// A random UUID per call keeps registrations apart, as the shared backend refuses an address
// already taken.
QString uniqueEmail() {
  return QStringLiteral("flow-%1@example.test").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// What a browser does on the payment page: load it and submit its form.
HttpResponse payOnPage(const QString& pageUrl) {
  const HttpResponse page = runTask(HttpClient::send("GET", QUrl(pageUrl), {}));
  // gtest's fatal ASSERT_ macros need a void function, so the checks in this helper are EXPECT_
  // and execution goes on after a failure.
  EXPECT_EQ(page.status, 200);
  const auto match = QRegularExpression(QStringLiteral(R"re(<form method="post" action="([^"]+)">)re"))
                         .match(QString::fromUtf8(page.body));
  EXPECT_TRUE(match.hasMatch()) << page.body.toStdString();
  const QUrl action = QUrl(pageUrl).resolved(QUrl(match.captured(1)));
  return runTask(HttpClient::send("POST", action, {{"Content-Type", "application/x-www-form-urlencoded"}},
                                  "action=pay"));
}

// client() hands out a new ApiService each time, so a token or deviceId set in one test does not
// reach another, although the process behind them is the same.
class DevBackendFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With a crypto delay of 0 a transfer counts as arrived at once, which
    // CryptoPaymentActivatesAfterCheck relies on.
    backend_ = std::make_unique<DevBackendProcess>(
        QStringList{QStringLiteral("--seed"), QStringLiteral("--crypto-delay-ms"), QStringLiteral("0")});
  }
  static void TearDownTestSuite() { backend_.reset(); }

  ApiService client() const { return ApiService(backend_->baseUrl()); }
  // A signed-in client of a seeded account without the second step.
  void signInDemo(ApiService& api) {
    const json reply = runTask(api.login(kDemoEmail, QString::fromStdString(backend_->password(kDemoEmail))));
    ASSERT_TRUE(reply.contains("token")) << reply.dump();
    api.deviceId = QStringLiteral("demo-device-0001");
    api.token = str(reply["token"]);
  }

  static std::unique_ptr<DevBackendProcess> backend_;
};
std::unique_ptr<DevBackendProcess> DevBackendFlow::backend_;

// Looks at getCurrentSubscription() three times: before a payment exists, after it is created but
// unpaid, and after the page's form is submitted. Only the last may show a subscription.
TEST_F(DevBackendFlow, RegistrationThroughCardPaymentToActiveSubscription) {
  ApiService api = client();
  const QString email = uniqueEmail();
  const json registered =
      runTask(api.register_(email, QStringLiteral("correct horse"), QStringLiteral("Тест")));
  ASSERT_TRUE(registered.contains("token"));
  EXPECT_EQ(str(registered["user"]["email"]), email);
  // Set before getConfig(), which registers the device; the first eight characters, 01234567, come
  // back in the payment history's deviceDisplay.
  api.deviceId = QStringLiteral("0123456789abcdef");
  api.token = str(registered["token"]);

  const auto me = runTask(api.getMe());
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(str((*me)["email"]), email);
  EXPECT_EQ((*me)["id"], registered["user"]["id"]);

  // The first call registers the device, the second reads it back.
  const std::optional<QString> config = runTask(api.getConfig());
  ASSERT_TRUE(config.has_value());
  EXPECT_THAT(config->toStdString(), StartsWith("vless://"));
  EXPECT_THAT(config->toStdString(), HasSubstr("@127.0.0.1:"));
  EXPECT_EQ(runTask(api.getConfig()), config);

  const auto plans = runTask(api.getPlans());
  ASSERT_EQ(plans.size(), 3u);
  std::vector<std::string> ids;
  for (const json& plan : plans) {
    ids.push_back(plan["id"]);
    EXPECT_TRUE(plan["name"].is_string());
    EXPECT_TRUE(plan["priceRub"].is_number() && plan["priceUsdt"].is_number() &&
                plan["priceTon"].is_number());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"7d", "30d", "365d"}));

  EXPECT_EQ(runTask(api.getCurrentSubscription()), std::nullopt);
  // "90d" is none of the three plan ids; the single history entry at the end shows that this
  // refusal left no payment behind.
  EXPECT_EQ(errorOf(api.createCardPayment("90d")), QStringLiteral("Неизвестный тариф"));

  const json payment = runTask(api.createCardPayment("30d"));
  const QString pageUrl = str(payment["redirectUrl"]);
  EXPECT_TRUE(pageUrl.startsWith(backend_->baseUrl() + "/pay/")) << pageUrl.toStdString();
  EXPECT_EQ(runTask(api.getCurrentSubscription()), std::nullopt);  // nothing paid yet

  const HttpResponse done = payOnPage(pageUrl);
  EXPECT_EQ(done.status, 200);
  EXPECT_THAT(QString::fromUtf8(done.body).toStdString(), HasSubstr("Оплачено"));

  const auto subscription = runTask(api.getCurrentSubscription());
  ASSERT_TRUE(subscription.has_value());
  EXPECT_EQ((*subscription)["isActive"], true);
  EXPECT_EQ((*subscription)["plan"], "30d");
  const QDateTime expires = QDateTime::fromString(str((*subscription)["expiresAt"]), Qt::ISODateWithMs);
  ASSERT_TRUE(expires.isValid());
  // Integer division drops the started day: two seconds after payment, 2,591,998 / 86,400 gives
  // 29, while 30 needs the full 2,592,000 seconds still to remain.
  const qint64 days = QDateTime::currentDateTimeUtc().secsTo(expires) / 86400;
  EXPECT_TRUE(days == 29 || days == 30) << days;

  const auto history = runTask(api.getPaymentHistory());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["method"], "yookassa");
  EXPECT_EQ(history[0]["currency"], "RUB");
  EXPECT_EQ(history[0]["amount"], 299);
  EXPECT_TRUE(history[0]["completedAt"].is_string());
  EXPECT_EQ(history[0]["deviceDisplay"], "Windows · 01234567");
}

TEST_F(DevBackendFlow, RegistrationRefusals) {
  ApiService api = client();
  const QString email = uniqueEmail();
  runTask(api.register_(email, QStringLiteral("long enough"), std::nullopt));
  // The upper-case form must hit the same account, so the check for a taken address has to ignore
  // case.
  EXPECT_EQ(errorOf(api.register_(email.toUpper(), QStringLiteral("long enough"), std::nullopt)),
            QStringLiteral("Пользователь с таким email уже существует"));
  // Seven characters are one short of the limit, and the address is new, so only the password can
  // cause the refusal.
  EXPECT_EQ(errorOf(api.register_(uniqueEmail(), QStringLiteral("1234567"), std::nullopt)),
            QStringLiteral("Пароль должен быть не короче 8 символов"));
  EXPECT_EQ(errorOf(api.login(email, QStringLiteral("wrong password"))),
            QStringLiteral("Неверный email или пароль"));
}

TEST_F(DevBackendFlow, SignInWithAuthenticatorCode) {
  const std::string secret = backend_->totpSecret(kTotpEmail);
  ASSERT_FALSE(secret.empty());
  ApiService api = client();
  const json first = runTask(api.login(kTotpEmail, QString::fromStdString(backend_->password(kTotpEmail))));
  EXPECT_EQ(first["needsTotp"], true);
  EXPECT_FALSE(first.contains("token"));
  const QString tempToken = str(first["tempToken"]);

  const int64_t now = std::time(nullptr);
  std::string wrong = "000000";
  // The guess must not equal the code of the previous, current or next 30-second step. Each clash
  // raises the first digit, so "000000" becomes "100000"; three codes cause at most three raises,
  // which keeps it a digit.
  while (wrong == dev::totpCode(secret, now - 30) || wrong == dev::totpCode(secret, now) ||
         wrong == dev::totpCode(secret, now + 30)) {
    wrong[0] = static_cast<char>(wrong[0] + 1);
  }
  EXPECT_EQ(errorOf(api.verifyTotp(tempToken, QString::fromStdString(wrong))),
            QStringLiteral("Неверный код"));

  // The time is read again because the step may have turned since now was taken. The failed
  // attempt above must leave tempToken usable.
  const QString code = QString::fromStdString(*dev::totpCode(secret, std::time(nullptr)));
  const json second = runTask(api.verifyTotp(tempToken, code));
  ASSERT_TRUE(second["token"].is_string());
  EXPECT_EQ(second["user"]["email"], kTotpEmail);
  api.token = str(second["token"]);
  EXPECT_EQ((*runTask(api.getMe()))["email"], kTotpEmail);

  // The temporary token opens one session only.
  EXPECT_EQ(errorOf(api.verifyTotp(tempToken, code)), QStringLiteral("Время входа истекло, войдите заново"));
}

TEST_F(DevBackendFlow, CryptoPaymentActivatesAfterCheck) {
  ApiService api = client();
  signInDemo(api);
  const json ton = runTask(api.createCryptoPayment("7d", "TON"));
  EXPECT_EQ(ton["currency"], "TON");
  EXPECT_FALSE(str(ton["wallet"]).isEmpty());
  EXPECT_THAT(ton["comment"].get<std::string>(), StartsWith("VESK-"));
  EXPECT_EQ(ton["amount"], 0.35);
  const json usdt = runTask(api.createCryptoPayment("7d", "USDT"));
  EXPECT_EQ(usdt["comment"], "");
  EXPECT_EQ(errorOf(api.createCryptoPayment("7d", "BTC")),
            QStringLiteral("Поддерживаются только USDT и TON"));

  // With the suite's delay of 0 this check accepts the transfer without waiting. Confirming by id
  // afterwards must still succeed, since a refusal would leave runTask as an exception.
  runTask(api.checkCryptoNow());
  const auto subscription = runTask(api.getCurrentSubscription());
  ASSERT_TRUE(subscription.has_value());
  EXPECT_EQ((*subscription)["isActive"], true);
  runTask(api.confirmCryptoPayment(str(ton["paymentId"])));
  EXPECT_EQ(errorOf(api.confirmCryptoPayment("0000")), QStringLiteral("Платёж не найден"));

  // The history is capped by the client's "take".
  for (int i = 0; i < 8; ++i) runTask(api.createCryptoPayment("30d", "USDT"));
  const auto history = runTask(api.getPaymentHistory());
  // Together with the two 7d payments above at least ten exist, so eight shows the cap. A 30d
  // entry in front shows that the newest come first, and it is pending because no check has run
  // since.
  ASSERT_EQ(history.size(), 8u);
  EXPECT_EQ(history[0]["plan"], "30d");
  EXPECT_EQ(history[0]["status"], "pending");
}

// A refused session reaches the caller in two ways: getMe() and getConfig() give nullopt, while
// createCardPayment() raises the backend's text.
TEST_F(DevBackendFlow, WithoutSessionTheBackendRefuses) {
  ApiService api = client();
  api.token = QStringLiteral("not-a-token");
  EXPECT_EQ(runTask(api.getMe()), std::nullopt);
  EXPECT_EQ(runTask(api.getConfig()), std::nullopt);
  EXPECT_EQ(errorOf(api.createCardPayment("7d")), QStringLiteral("Требуется авторизация"));
}

// Runs two processes in turn over one database file. The folder and the three strings sit outside
// the inner block because the second process is checked against what the first one left.
TEST(DevBackendLifetime, PendingTransferSubscriptionAddressAndRestart) {
  QTemporaryDir dir;
  const QString database = dir.filePath(QStringLiteral("kept.sqlite"));
  QString token;
  QString paymentId;
  QString link;
  {
    // 3600000 ms is one hour, so the transfer cannot arrive while this process runs.
    DevBackendProcess backend({QStringLiteral("--seed"), QStringLiteral("--subscription-url"),
                               QStringLiteral("--crypto-delay-ms"), QStringLiteral("3600000")},
                              database);
    ApiService api(backend.baseUrl());
    token =
        str(runTask(api.login(kDemoEmail, QString::fromStdString(backend.password(kDemoEmail))))["token"]);
    api.token = token;

    const QString address = *runTask(api.getConfig());
    ASSERT_TRUE(address.startsWith(backend.baseUrl() + "/sub/")) << address.toStdString();
    const HttpResponse document = runTask(HttpClient::send("GET", QUrl(address), {}));
    // With --subscription-url the configuration is an address whose document holds the link in
    // Base64. The decoded link is kept to compare with getConfig() after the restart.
    link = QString::fromUtf8(QByteArray::fromBase64(document.body)).trimmed();
    EXPECT_TRUE(link.startsWith(QStringLiteral("vless://"))) << link.toStdString();
    EXPECT_TRUE(link.contains(QStringLiteral("@127.0.0.1:443?")));

    paymentId = str(runTask(api.createCryptoPayment("365d", "USDT"))["paymentId"]);
    // A check that finds no transfer raises no error, whereas confirming by id reports that it has
    // not arrived.
    runTask(api.checkCryptoNow());
    EXPECT_EQ(runTask(api.getCurrentSubscription()), std::nullopt);
    EXPECT_EQ(errorOf(api.confirmCryptoPayment(paymentId)),
              QStringLiteral("Перевод ещё не поступил. Попробуйте позже."));
    // Stopped explicitly so that the result can be checked and the file is released before the
    // second process opens it.
    EXPECT_EQ(backend.stop(), 0);
  }
  // Same database, transfers now arrive at once: the session, device and payment survived the restart.
  DevBackendProcess backend({QStringLiteral("--crypto-delay-ms"), QStringLiteral("0")}, database);
  ApiService api(backend.baseUrl());
  api.token = token;
  EXPECT_EQ((*runTask(api.getMe()))["email"], kDemoEmail);
  EXPECT_EQ(runTask(api.getConfig()), link);
  runTask(api.confirmCryptoPayment(paymentId));
  const auto subscription = runTask(api.getCurrentSubscription());
  ASSERT_TRUE(subscription.has_value());
  EXPECT_EQ((*subscription)["plan"], "365d");
  EXPECT_EQ((*subscription)["isActive"], true);
}

TEST(DevBackendFailures, HtmlPageAndSlowAnswers) {
  {
    DevBackendProcess backend({QStringLiteral("--fail-html")});
    ApiService api(backend.baseUrl());
    const QString message = errorOf(api.login(QStringLiteral("a@b.c"), QStringLiteral("whatever1")));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Сервер вернул страницу вместо JSON")))
        << message.toStdString();
    EXPECT_THAT(message.toStdString(), HasSubstr("Шлюз не дождался ответа API (502)"));
  }
  DevBackendProcess backend({QStringLiteral("--delay-ms"), QStringLiteral("1500")});
  // The limit of 200 ms lies far below the 1500 ms delay, so the client gives up before any answer
  // and the account need not exist.
  ApiService hasty(backend.baseUrl(), 200ms);
  try {
    runTask(hasty.login(QStringLiteral("a@b.c"), QStringLiteral("whatever1")));
    // Reached only if login() returned; an exception of another type escapes the catch and gtest
    // reports it as a failure.
    ADD_FAILURE() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API."));
  }
  // Without a time limit the same slow backend answers.
  ApiService patient(backend.baseUrl());
  EXPECT_EQ(runTask(patient.getPlans()).size(), 3u);
}

// The order counts here: the same getConfig() call yields nothing before the payment and a link
// after it, and --xhttp sets the link's transport.
TEST(DevBackendOptions, DevicesNeedSubscriptionAndXhttpLinks) {
  testing::DevBackendProcess backend(
      {QStringLiteral("--devices-need-subscription"), QStringLiteral("--xhttp")});
  ApiService api(backend.baseUrl());
  const json registered = runTask(api.register_(uniqueEmail(), QStringLiteral("correct horse"), std::nullopt));
  api.deviceId = QStringLiteral("0123456789abcdef");
  api.token = str(registered["token"]);

  // No subscription, no device: the client is left without a configuration.
  EXPECT_EQ(runTask(api.getConfig()), std::nullopt);
  EXPECT_EQ(payOnPage(str(runTask(api.createCardPayment("7d"))["redirectUrl"])).status, 200);

  const std::optional<QString> config = runTask(api.getConfig());
  ASSERT_TRUE(config.has_value());
  EXPECT_THAT(config->toStdString(), HasSubstr("type=xhttp"));
  EXPECT_THAT(config->toStdString(), ::testing::Not(HasSubstr("flow=")));
}

}  // namespace
}  // namespace vesk
