/*
 * Checks the backend client against real HTTP on a loopback server, from the bytes of each request
 * to the value or error text that each answer becomes. A test sets the server's handler, sets the
 * session fields if needed, runs one or more operations to their end with runTask or errorOf, and
 * then may read the recorded requests. The cases show several policies: sign-in and payments raise
 * errors with the server's text, reading operations return nothing on other statuses, and
 * malformed answers raise a fixed text. Time, size, nesting and redirect limits are covered at the
 * end.
 */
#include "app/services/api_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/foundation/app_error.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {

// Gives the tests access to the reduced base address. It sits outside the unnamed namespace so
// that a declaration in vesk can refer to the same type.
struct ApiServiceProbe {
  static QString baseUrl(const ApiService& api) { return api._baseUrl(); }
};

namespace {

using nlohmann::json;
using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::rawResponse;
using testing::RecordedRequest;
using testing::errorOf;
using testing::runTask;
using namespace std::chrono_literals;

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// The headers this client sets itself, in wire order; Qt's own (Host, User-Agent, ...) are left out.
Headers clientHeaders(const RecordedRequest& request) {
  // The names are lower-case, because header names are compared without regard to case. The result
  // keeps the spelling that was received, so the tests also fix the capitals.
  static const std::set<std::string> ours = {"accept", "content-type", "authorization", "x-device-id"};
  Headers result;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ours.count(lower)) result.emplace_back(name, value);
  }
  return result;
}

// An empty contentType sends no Content-Type header at all, which is how the charset cases below
// test an answer without a type.
CannedResponse jsonAnswer(int status, std::string body, std::string contentType = "application/json") {
  CannedResponse response;
  response.status = status;
  response.reason = "Status";
  if (!contentType.empty()) response.headers.emplace_back("Content-Type", contentType);
  response.body = std::move(body);
  return response;
}

class ApiServiceTest : public ::testing::Test {
 protected:
  // The response is copied into the handler, which runs later and for each request until another
  // answer() replaces it.
  void answer(CannedResponse response) {
    server.setHandler([response](const RecordedRequest&) { return response; });
  }
  // A wrong count is reported without stopping the test, so an empty request is returned instead
  // of calling front() on an empty list.
  RecordedRequest onlyRequest() const {
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }
  // Only fills in the fields that the client reads when it builds a request; nothing is sent, so
  // recorded requests are not affected.
  void signIn() {
    api.deviceId = QStringLiteral("dev-1");
    api.token = QStringLiteral("tok");
  }

  // Must come before api: members are initialised in the order of declaration, and api takes its
  // address from the running server.
  LoopbackHttpServer server{[](const RecordedRequest&) { return jsonAnswer(200, "{}"); }};
  ApiService api{QString::fromStdString(server.baseUrl())};
};

// --- Requests on the wire ---------------------------------------------------------------------------------

TEST_F(ApiServiceTest, EveryOperationSendsItsMethodPathHeadersAndBody) {
  // The two header sets differ only in Content-Type, which goes with requests that carry a JSON
  // body. The order matters, as the lists are compared as sequences.
  const Headers plain = {
      {"Accept", "application/json"}, {"Authorization", "Bearer tok"}, {"X-Device-Id", "dev-1"}};
  const Headers withJson = {{"Accept", "application/json"},
                            {"Content-Type", "application/json"},
                            {"Authorization", "Bearer tok"},
                            {"X-Device-Id", "dev-1"}};
  // One operation with its expected request. The body is compared as text, so member order,
  // explicit nulls and escaping are part of the contract.
  struct Case {
    const char* name;
    std::function<void(ApiService&)> call;
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
  };
  // Worth noting in the rows: login sends the email with its leading spaces, a missing name or
  // txHash is sent as null, getPlans sends none of the client's headers even with a session, and
  // checkCryptoNow is a POST without body or Content-Type.
  const Case cases[] = {
      {"login", [](ApiService& a) { runTask(a.login("  a@b.c", "пароль \"1\"")); }, "POST", "/api/auth/login",
       withJson, R"({"email":"  a@b.c","password":"пароль \"1\""})"},
      {"register without name",
       [](ApiService& a) { runTask(a.register_("a@b.c", "secret12", std::nullopt)); }, "POST",
       "/api/auth/register", withJson, R"({"email":"a@b.c","password":"secret12","name":null})"},
      {"register with name",
       [](ApiService& a) { runTask(a.register_("a@b.c", "secret12", QStringLiteral("Иван"))); }, "POST",
       "/api/auth/register", withJson, R"({"email":"a@b.c","password":"secret12","name":"Иван"})"},
      {"verifyTotp", [](ApiService& a) { runTask(a.verifyTotp("tmp", "012345")); }, "POST",
       "/api/auth/totp/verify", withJson, R"({"tempToken":"tmp","code":"012345"})"},
      {"getMe", [](ApiService& a) { runTask(a.getMe()); }, "GET", "/api/auth/me", plain, ""},
      {"createDevice", [](ApiService& a) { runTask(a.createDevice()); }, "POST", "/api/config/vless",
       withJson, R"({"name":"device"})"},
      {"getCurrentSubscription", [](ApiService& a) { runTask(a.getCurrentSubscription()); }, "GET",
       "/api/subscription/current", plain, ""},
      {"getPlans", [](ApiService& a) { runTask(a.getPlans()); }, "GET", "/api/subscription/plans", {}, ""},
      {"getPaymentHistory", [](ApiService& a) { runTask(a.getPaymentHistory()); }, "GET",
       "/api/payments/history?take=8", plain, ""},
      {"createCardPayment", [](ApiService& a) { runTask(a.createCardPayment("30d")); }, "POST",
       "/api/payments/yookassa/create", withJson,
       R"({"plan":"30d","deviceId":"dev-1","clientPlatform":"windows"})"},
      {"createCryptoPayment", [](ApiService& a) { runTask(a.createCryptoPayment("7d", "TON")); }, "POST",
       "/api/payments/crypto/create", withJson,
       R"({"plan":"7d","currency":"TON","deviceId":"dev-1","clientPlatform":"windows"})"},
      {"confirmCryptoPayment", [](ApiService& a) { runTask(a.confirmCryptoPayment("p-1")); }, "POST",
       "/api/payments/crypto/confirm", withJson, R"({"paymentId":"p-1","txHash":null})"},
      {"checkCryptoNow", [](ApiService& a) { runTask(a.checkCryptoNow()); }, "POST",
       "/api/payments/crypto/check-now", plain, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own server, so the check for a single request is not disturbed by other
    // rows. The empty object is accepted by every operation in the table, so none of them throws.
    LoopbackHttpServer local([](const RecordedRequest&) { return jsonAnswer(200, "{}"); });
    ApiService client(QString::fromStdString(local.baseUrl()));
    client.deviceId = QStringLiteral("dev-1");
    client.token = QStringLiteral("tok");
    c.call(client);
    const auto requests = local.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(clientHeaders(requests[0]), c.headers);
    EXPECT_EQ(requests[0].body, c.body);
  }
}

TEST_F(ApiServiceTest, EmptyDeviceIdIsLeftOutOfHeadersAndPaymentBody) {
  // With a null id the header and the "deviceId" member disappear; neither is sent as an empty
  // string or null.
  api.deviceId = QString();
  api.token = QStringLiteral("tok");
  answer(jsonAnswer(200, R"({"redirectUrl":"http://127.0.0.1/pay"})"));
  runTask(api.createCardPayment("30d"));
  const RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.body, R"({"plan":"30d","clientPlatform":"windows"})");
  EXPECT_EQ(clientHeaders(request), (Headers{{"Accept", "application/json"},
                                             {"Content-Type", "application/json"},
                                             {"Authorization", "Bearer tok"}}));
}

TEST_F(ApiServiceTest, SignInWithoutSessionSendsNoAuthorization) {
  // Neither token nor device id is set at this point, so both headers must be absent rather than
  // empty.
  runTask(api.login("a@b.c", "pw"));
  EXPECT_EQ(clientHeaders(onlyRequest()),
            (Headers{{"Accept", "application/json"}, {"Content-Type", "application/json"}}));
}

TEST_F(ApiServiceTest, WithoutSessionNothingIsSent) {
  // A device id alone does not make a session; the token decides.
  api.deviceId = QStringLiteral("dev-1");
  EXPECT_EQ(runTask(api.getMe()), std::nullopt);
  EXPECT_EQ(runTask(api.getConfig()), std::nullopt);
  EXPECT_EQ(runTask(api.createDevice()), std::nullopt);
  EXPECT_EQ(runTask(api.getCurrentSubscription()), std::nullopt);
  EXPECT_TRUE(runTask(api.getPaymentHistory()).empty());
  runTask(api.checkCryptoNow());
  // Payments need to tell the user why nothing happened, so they raise, while the reading
  // operations above return an empty result and checkCryptoNow simply ends.
  EXPECT_EQ(errorOf(api.createCardPayment("30d")), QStringLiteral("Нет авторизации"));
  EXPECT_EQ(errorOf(api.createCryptoPayment("30d", "USDT")), QStringLiteral("Нет авторизации"));
  EXPECT_EQ(errorOf(api.confirmCryptoPayment("p")), QStringLiteral("Нет авторизации"));
  // Proves that the missing session is noticed before anything reaches the network.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiServiceTest, PlansNeedNoSession) {
  // The plans come back as they were sent: the second one has no price and is still kept, and the
  // unknown member "other" does no harm.
  answer(jsonAnswer(200, R"({"plans":[{"id":"7d","priceRub":99},{"id":"30d"}],"other":1})"));
  const auto plans = runTask(api.getPlans());
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0]["id"], "7d");
  EXPECT_EQ(plans[0]["priceRub"], 99);
}

// --- Base address ------------------------------------------------------------------------------------------

TEST_F(ApiServiceTest, ConfiguredAddressIsReducedToTheOrigin) {
  const std::string origin = server.baseUrl();
  // Spaces, tabs and line breaks around the address, trailing slashes and an "/api" suffix in any
  // case are removed. Otherwise a request would go to "/api/api/auth/login".
  for (const std::string& configured :
       {"  " + origin + "/api/ \n", origin + "//", origin + "/API", origin + "/Api//", "\t" + origin + "/"}) {
    SCOPED_TRACE(configured);
    ApiService client(QString::fromStdString(configured));
    runTask(client.login("a", "b"));
  }
  // The server is shared by the loop, so one request per spelling is expected, five in all.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const RecordedRequest& request : requests) EXPECT_EQ(request.target, "/api/auth/login");
}

TEST(ApiServiceBaseUrl, NormalisationTable) {
  const std::pair<QString, QString> cases[] = {
      {"/", kDevelopmentOrigin},
      {"   ", kDevelopmentOrigin},
      {"", kDevelopmentOrigin},
      {"/api/", kDevelopmentOrigin},
      {"https://x.example/api/api", "https://x.example/api"},  // the suffix goes once
      {"https://x.example/apis", "https://x.example/apis"},
      {" https://x.example//API// ", "https://x.example"},
  };
  for (const auto& [configured, expected] : cases) {
    EXPECT_EQ(ApiServiceProbe::baseUrl(ApiService(configured)), expected) << configured.toStdString();
  }
  // Compares with the trimmed constant only, so the built-in address must not itself end in a
  // slash or "/api".
  EXPECT_EQ(ApiServiceProbe::baseUrl(ApiService()), QString::fromUtf8(kConfiguredApiUrl).trimmed());
}

// --- Sign-in answers ---------------------------------------------------------------------------------------

const QString kHtmlText = QStringLiteral(
    "Сервер вернул страницу вместо JSON (часто это nginx/Cloudflare или неверный адрес API). ");
// Meant to follow kHtmlText, whose trailing space separates the two sentences; the code is filled
// in for %1.
QString gatewayHint(int code) {
  return QStringLiteral(
             "Шлюз не дождался ответа API (%1). На сервере: проверьте `pm2 status`, логи API, доступность "
             "БД; в nginx "
             "увеличьте proxy_connect_timeout и proxy_read_timeout.")
      .arg(code);
}

TEST_F(ApiServiceTest, SignInAnswersTable) {
  // The hint names the production origin as an example, so the expected text follows that
  // constant.
  const QString notFoundHint =
      QStringLiteral("API не найден (404). Проверьте API_URL: укажите домен без суффикса /api, например ") +
      QString::fromUtf8(kProductionOrigin);
  struct Case {
    CannedResponse response;
    QString expectedError;  // "" = success
  };
  // The form of the body is judged before the status: an empty 404 and an HTML 502 get their own
  // texts instead of "Ошибка 404" or "Ошибка 502". A missing or null "error" gives the status
  // text, and a number is written out, 42 as "42". Login accepts only 200, so a token under 201 is
  // still an error. An HTML page is recognised after leading white space, and an unknown charset
  // counts as malformed.
  const Case cases[] = {
      {jsonAnswer(200, R"({"token":"t","user":{"id":"u","email":"a@b.c"}})"), ""},
      {jsonAnswer(401, R"({"error":"Неверный email или пароль"})"),
       QStringLiteral("Неверный email или пароль")},
      {jsonAnswer(401, "{}"), QStringLiteral("Ошибка 401")},
      {jsonAnswer(401, R"({"error":null,"message":"x"})"), QStringLiteral("Ошибка 401")},
      {jsonAnswer(400, R"({"error":42})"), QStringLiteral("42")},
      {jsonAnswer(400, R"({"error":2.5})"), QStringLiteral("2.5")},
      {jsonAnswer(201, R"({"token":"t"})"), QStringLiteral("Ошибка 201")},
      {jsonAnswer(502, "<html><body>Bad Gateway</body></html>", "text/html"), kHtmlText + gatewayHint(502)},
      {jsonAnswer(504, " \r\n<!DOCTYPE html>", "text/html"), kHtmlText + gatewayHint(504)},
      {jsonAnswer(200, "[]"), QStringLiteral("Неожиданный формат ответа (200)")},
      {jsonAnswer(200, "\"token\""), QStringLiteral("Неожиданный формат ответа (200)")},
      {jsonAnswer(404, "", ""), QStringLiteral("Пустой ответ сервера. ") + notFoundHint},
      {jsonAnswer(500, " \n\t"),
       QStringLiteral("Пустой ответ сервера. Проверьте API_URL и прокси (nginx), код HTTP: 500")},
      // Latin-1 when nothing names the charset and the type is not JSON: "é" in UTF-8 reads as two letters.
      {jsonAnswer(401, "{\"error\":\"\xc3\xa9\"}", "text/plain"), QStringLiteral("Ã©")},
      {jsonAnswer(401, "{\"error\":\"\xc3\xa9\"}", ""), QStringLiteral("Ã©")},
      {jsonAnswer(401, "{\"error\":\"\xc3\xa9\"}", "application/json"), QStringLiteral("é")},
      {jsonAnswer(401, "{\"error\":\"\xe9\"}", "text/plain; charset=ISO-8859-1"), QStringLiteral("é")},
      {jsonAnswer(401, "{\"error\":\"\xcd\xe5\xf2\"}", "application/json; charset=windows-1251"),
       QStringLiteral("Нет")},
      {jsonAnswer(401, "{\"error\":\"\xee\xc5\xd4\"}", "application/json; charset=koi8-r"), QStringLiteral("Нет")},
      {jsonAnswer(401, R"({"error":"x"})", "application/json; charset=x-unknown"),
       QStringLiteral("Неверный ответ сервера (вход)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.body);
    answer(c.response);
    // An empty expectation means success, so the decoded reply is checked instead of an error
    // text.
    if (c.expectedError.isEmpty()) {
      const json reply = runTask(api.login("a@b.c", "pw"));
      EXPECT_EQ(reply["token"], "t");
      EXPECT_EQ(reply["user"]["email"], "a@b.c");
    } else {
      EXPECT_EQ(errorOf(api.login("a@b.c", "pw")), c.expectedError);
    }
  }
}

// Error texts may be shown or logged, so they must not contain any part of an answer that could
// hold a token or a link.
TEST_F(ApiServiceTest, UnreadableAnswersNeverQuoteTheirBytes) {
  signIn();
  // The JSON reader's message ends in the bytes it read last: here a token and a VLESS id.
  const std::string cutToken = R"({"token":"eyJSECRET)";
  const std::string cutLink = R"({"vlessLink":"vless://SECRET-uuid@127.0.0.1:443)";
  struct Case {
    const char* name;
    std::function<QString(ApiService&)> call;
    CannedResponse response;
    QString expected;
  };
  // Each operation has a fixed text that differs only in the words in brackets. The payment and
  // confirmation rows use failing statuses, to show that a body which is not JSON is not quoted
  // there either.
  const Case cases[] = {
      {"login", [](ApiService& a) { return errorOf(a.login("a", "b")); }, jsonAnswer(200, cutToken),
       QStringLiteral("Неверный ответ сервера (вход)")},
      {"register", [](ApiService& a) { return errorOf(a.register_("a", "b", std::nullopt)); },
       jsonAnswer(201, cutToken), QStringLiteral("Неверный ответ сервера (регистрация)")},
      {"code", [](ApiService& a) { return errorOf(a.verifyTotp("t", "1")); }, jsonAnswer(200, cutToken),
       QStringLiteral("Неверный ответ сервера (проверка кода)")},
      // Bytes that are not UTF-8 under a JSON type are malformed, not replaced characters.
      {"not utf-8", [](ApiService& a) { return errorOf(a.login("a", "b")); },
       jsonAnswer(200, "{\"token\":\"SECRET\xff\"}", "application/json; charset=utf-8"),
       QStringLiteral("Неверный ответ сервера (вход)")},
      {"profile", [](ApiService& a) { return errorOf(a.getMe()); }, jsonAnswer(200, cutToken),
       QStringLiteral("Неверный ответ сервера (профиль)")},
      {"device", [](ApiService& a) { return errorOf(a.createDevice()); }, jsonAnswer(201, cutLink),
       QStringLiteral("Неверный ответ сервера (конфигурация VPN)")},
      {"history", [](ApiService& a) { return errorOf(a.getPaymentHistory()); },
       jsonAnswer(200, R"({"payments":[{"id":"SECRET")"), QStringLiteral("Неверный ответ сервера (история платежей)")},
      {"payment", [](ApiService& a) { return errorOf(a.createCardPayment("7d")); },
       jsonAnswer(500, "SECRET Internal Server Error", "text/plain"), QStringLiteral("Неверный ответ сервера (оплата)")},
      {"confirmation", [](ApiService& a) { return errorOf(a.confirmCryptoPayment("p")); },
       jsonAnswer(502, "<html>SECRET", "text/html"), QStringLiteral("Неверный ответ сервера (подтверждение оплаты)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.response);
    const QString message = c.call(api);
    EXPECT_EQ(message, c.expected);
    // Holds even if somebody changes the expected texts above: the marker must not appear in
    // whatever message is produced.
    EXPECT_FALSE(message.contains(QStringLiteral("SECRET")));
  }
}

TEST_F(ApiServiceTest, RegistrationAcceptsCreatedAndCodeCheckOnlyOk) {
  // This answer stays in place for both calls below, so the same 201 is accepted for registration
  // and refused for the code check.
  answer(jsonAnswer(201, R"({"token":"t"})"));
  EXPECT_EQ(runTask(api.register_("a", "b", std::nullopt))["token"], "t");
  EXPECT_EQ(errorOf(api.verifyTotp("tmp", "1")), QStringLiteral("Ошибка 201"));
  answer(jsonAnswer(200, R"({"token":"t2"})"));
  EXPECT_EQ(runTask(api.register_("a", "b", std::nullopt))["token"], "t2");
  EXPECT_EQ(runTask(api.verifyTotp("tmp", "1"))["token"], "t2");
  // With 422 both operations pass on the server's own text, as it has an "error" member.
  answer(jsonAnswer(422, R"({"error":"Неверный код"})"));
  EXPECT_EQ(errorOf(api.verifyTotp("tmp", "1")), QStringLiteral("Неверный код"));
  EXPECT_EQ(errorOf(api.register_("a", "b", std::nullopt)), QStringLiteral("Неверный код"));
}

TEST_F(ApiServiceTest, SignInTimeLimitsHaveTheirTexts) {
  CannedResponse slow = jsonAnswer(200, R"({"token":"t"})");
  // The answer takes ten times as long as the 150 ms limit below, so a slow machine does not blur
  // the result.
  slow.delay = 1500ms;
  answer(slow);
  ApiService hasty(QString::fromStdString(server.baseUrl()), 150ms);
  // The text says 90 seconds although this client waits 150 ms: the wording is fixed and does not
  // follow the limit passed in.
  const QString longText = QStringLiteral("Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API.");
  // Only TimeoutError is caught, so any other exception escapes and fails the test. No exception
  // gives an empty text, which matches none of the expectations.
  const auto timeoutOf = [](auto task) -> QString {
    try {
      runTask(std::move(task));
    } catch (const TimeoutError& e) {
      return e.message();
    }
    return QString();
  };
  EXPECT_EQ(timeoutOf(hasty.login("a", "b")), longText);
  EXPECT_EQ(timeoutOf(hasty.register_("a", "b", std::nullopt)), longText);
  // The code check has a shorter text, without the advice about the network.
  EXPECT_EQ(timeoutOf(hasty.verifyTotp("t", "1")), QStringLiteral("Таймаут: сервер не ответил за 90 с."));
  // Other operations wait as long as the answer takes.
  hasty.token = QStringLiteral("tok");
  // The sign-in limit does not apply here: the answer arrives after 1.5 s and is still read.
  EXPECT_EQ(runTask(hasty.createCardPayment("7d"))["token"], "t");
}

// --- Reading operations ------------------------------------------------------------------------------------

TEST_F(ApiServiceTest, ProfileIsTheDecodedObjectOrNull) {
  signIn();
  answer(jsonAnswer(200, R"({"id":"u1","email":"a@b.c"})"));
  const auto me = runTask(api.getMe());
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ((*me)["id"], "u1");
  // A refused session is not an error for the caller: any "error" text in the body is dropped and
  // no profile is returned.
  answer(jsonAnswer(401, R"({"error":"no"})"));
  EXPECT_EQ(runTask(api.getMe()), std::nullopt);
  answer(jsonAnswer(200, "<html>"));
  // Under status 200 an HTML page does raise, because it points to a wrong address or a proxy
  // rather than to a missing profile.
  EXPECT_TRUE(errorOf(api.getMe()).startsWith(kHtmlText));
}

TEST_F(ApiServiceTest, ConfigurationTable) {
  // One answer to the second request, and the address that getConfig should draw from it.
  struct Case {
    std::string config;  // answer to the per-client request
    int status;
    std::optional<QString> expected;
  };
  // subscriptionUrl wins if it is not empty, then vlessLink is used. With neither, the result is
  // present but empty, which differs from the nullopt of a 404.
  const Case cases[] = {
      {R"({"subscriptionUrl":"http://127.0.0.1/sub/1","vlessLink":"vless://a@127.0.0.1:1"})", 200,
       QStringLiteral("http://127.0.0.1/sub/1")},
      {R"({"subscriptionUrl":"","vlessLink":"vless://a@127.0.0.1:1"})", 200,
       QStringLiteral("vless://a@127.0.0.1:1")},
      {R"({"subscriptionUrl":null,"vlessLink":"vless://b@127.0.0.1:1"})", 200,
       QStringLiteral("vless://b@127.0.0.1:1")},
      {R"({"id":"c1"})", 200, QString("")},
      {R"({"error":"gone"})", 404, std::nullopt},
  };
  signIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // The list has two clients and only the first is asked for. Its id holds a space, a slash and
    // a question mark on purpose.
    LoopbackHttpServer local([&c](const RecordedRequest& r) {
      if (r.target == "/api/config/vless")
        return jsonAnswer(200, R"({"clients":[{"id":"c 1/?"},{"id":"c2"}]})");
      return jsonAnswer(c.status, c.config);
    });
    ApiService client(QString::fromStdString(local.baseUrl()));
    client.token = QStringLiteral("tok");
    const std::optional<QString> config = runTask(client.getConfig());
    // Presence is compared first and stops the test on a mismatch, so the dereference below is
    // reached only when both sides hold a value.
    ASSERT_EQ(config.has_value(), c.expected.has_value());
    if (config) {
      EXPECT_EQ(*config, *c.expected);
    }
    const auto requests = local.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/config/vless");
    EXPECT_EQ(requests[1].method, "GET");
    // The id is percent-encoded as one path segment: "c 1/?" becomes "c%201%2F%3F". Unencoded, the
    // slash would split the path and the question mark would start the query too early.
    EXPECT_EQ(requests[1].target, "/api/config/vless/c%201%2F%3F?format=json");
    EXPECT_EQ(clientHeaders(requests[1]),
              (Headers{{"Accept", "application/json"}, {"Authorization", "Bearer tok"}}));
  }
}

TEST_F(ApiServiceTest, ConfigurationWithoutClientsCreatesTheDevice) {
  signIn();
  // A null list counts as having no clients, so the GET is followed by a POST to the same path
  // that creates a device; its link becomes the result.
  server.setHandler([](const RecordedRequest& r) {
    if (r.method == "GET") return jsonAnswer(200, R"({"clients":null})");
    return jsonAnswer(201, R"({"vlessLink":"vless://new@127.0.0.1:443"})");
  });
  EXPECT_EQ(runTask(api.getConfig()), QStringLiteral("vless://new@127.0.0.1:443"));
  // Read before the handler changes, as the server goes on recording and the count would no longer
  // be two.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/config/vless");
  EXPECT_EQ(requests[1].body, R"({"name":"device"})");

  // Both the list and the creation are refused here. The result is empty whether or not a creation
  // is attempted after the failed list.
  server.setHandler([](const RecordedRequest& r) {
    if (r.method == "GET") return jsonAnswer(500, "oops", "text/plain");
    return jsonAnswer(403, R"({"error":"limit"})");
  });
  EXPECT_EQ(runTask(api.getConfig()), std::nullopt);
}

TEST_F(ApiServiceTest, WrongKindsInAnswersRaise) {
  signIn();
  struct Case {
    std::function<void(ApiService&)> call;
    std::string body;
    const char* expected;
  };
  // A missing or null member is normal, but a value of the wrong kind is not: it raises instead of
  // being converted or skipped. An id of 7 is not turned into "7", and a client without an id is
  // refused as well.
  const Case cases[] = {
      {[](ApiService& a) { runTask(a.getConfig()); }, R"({"clients":"c1"})",
       "Неверный ответ сервера (конфигурация VPN)"},
      {[](ApiService& a) { runTask(a.getConfig()); }, R"({"clients":[5]})",
       "Неверный ответ сервера (конфигурация VPN)"},
      {[](ApiService& a) { runTask(a.getConfig()); }, R"({"clients":[{"id":7}]})",
       "Неверный ответ сервера (конфигурация VPN)"},
      {[](ApiService& a) { runTask(a.getConfig()); }, R"({"clients":[{"name":"no id"}]})",
       "Неверный ответ сервера (конфигурация VPN)"},
      {[](ApiService& a) { runTask(a.getConfig()); }, R"([])", "Неверный ответ сервера (конфигурация VPN)"},
      {[](ApiService& a) { runTask(a.createDevice()); }, R"({"subscriptionUrl":1})",
       "Неверный ответ сервера (конфигурация VPN)"},
      {[](ApiService& a) { runTask(a.createDevice()); }, R"({"vlessLink":true})",
       "Неверный ответ сервера (конфигурация VPN)"},
      {[](ApiService& a) { runTask(a.getCurrentSubscription()); }, R"({"subscription":"30d"})",
       "Неверный ответ сервера (подписка)"},
      {[](ApiService& a) { runTask(a.getPlans()); }, R"({"plans":{"id":"7d"}})", "Неверный ответ сервера (тарифы)"},
      {[](ApiService& a) { runTask(a.getPaymentHistory()); }, R"({"payments":1})",
       "Неверный ответ сервера (история платежей)"},
      {[](ApiService& a) { runTask(a.getPaymentHistory()); }, "not json", "Неверный ответ сервера (история платежей)"},
      {[](ApiService& a) { runTask(a.createCardPayment("7d")); }, "[1]", "Неверный ответ сервера (оплата)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    answer(jsonAnswer(200, c.body));
    // The calls return nothing, so the exception is caught here by hand. ADD_FAILURE covers the
    // case in which no exception comes.
    try {
      c.call(api);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.expected));
    }
  }
}

TEST_F(ApiServiceTest, ReadingOperationsGiveNothingOnOtherStatuses) {
  signIn();
  // The body would raise under status 200. Here the status alone decides, and the page is not
  // turned into an error.
  answer(jsonAnswer(500, "<html>not json</html>", "text/html"));
  EXPECT_EQ(runTask(api.getMe()), std::nullopt);
  EXPECT_EQ(runTask(api.getConfig()), std::nullopt);
  EXPECT_EQ(runTask(api.createDevice()), std::nullopt);
  EXPECT_EQ(runTask(api.getCurrentSubscription()), std::nullopt);
  EXPECT_TRUE(runTask(api.getPlans()).empty());
  EXPECT_TRUE(runTask(api.getPaymentHistory()).empty());

  // From here on the status is 200. A null subscription and missing lists are valid answers that
  // mean "none".
  answer(jsonAnswer(200, R"({"subscription":null})"));
  EXPECT_EQ(runTask(api.getCurrentSubscription()), std::nullopt);
  answer(jsonAnswer(200, R"({"subscription":{"plan":"30d","isActive":true}})"));
  EXPECT_EQ((*runTask(api.getCurrentSubscription()))["plan"], "30d");
  answer(jsonAnswer(200, R"({})"));
  EXPECT_TRUE(runTask(api.getPlans()).empty());
  EXPECT_TRUE(runTask(api.getPaymentHistory()).empty());
  answer(jsonAnswer(200, R"({"payments":[{"plan":"7d","amount":"1.5"}]})"));
  // The amount was sent as a string and stays one; the client does not convert values inside the
  // items.
  EXPECT_EQ(runTask(api.getPaymentHistory()).at(0)["amount"], "1.5");
}

// --- Payments ----------------------------------------------------------------------------------------------

TEST_F(ApiServiceTest, PaymentAnswersTable) {
  signIn();
  struct Case {
    CannedResponse response;
    QString expectedError;  // "" = success
  };
  // Without a usable "error" the whole JSON body becomes the message, so {"error":null} is shown
  // as it stands. Sign-in differs here and falls back to "Ошибка" with the status.
  const Case cases[] = {
      {jsonAnswer(200, R"({"redirectUrl":"http://127.0.0.1:3002/pay/1","paymentId":"1"})"), ""},
      {jsonAnswer(400, R"({"error":"Неизвестный тариф"})"), QStringLiteral("Неизвестный тариф")},
      {jsonAnswer(402, R"({"error":42})"), QStringLiteral("42")},
      {jsonAnswer(400, R"({"message":"нет"})"), QStringLiteral(R"({"message":"нет"})")},
      {jsonAnswer(400, R"({"error":null})"), QStringLiteral(R"({"error":null})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.body);
    answer(c.response);
    if (c.expectedError.isEmpty()) {
      // Both payment operations run on each answer, because they must treat refusals in the same
      // way.
      EXPECT_EQ(runTask(api.createCardPayment("7d"))["paymentId"], "1");
      EXPECT_EQ(runTask(api.createCryptoPayment("7d", "USDT"))["paymentId"], "1");
    } else {
      EXPECT_EQ(errorOf(api.createCardPayment("7d")), c.expectedError);
      EXPECT_EQ(errorOf(api.createCryptoPayment("7d", "USDT")), c.expectedError);
    }
  }
}

TEST_F(ApiServiceTest, PaymentAnswerThatIsNotJsonIsMalformedNotTheBody) {
  signIn();
  // Showing the body as the message is meant for JSON only; a plain text page gets the fixed text
  // instead.
  answer(jsonAnswer(500, "Internal Server Error", "text/plain"));
  EXPECT_EQ(errorOf(api.createCardPayment("7d")), QStringLiteral("Неверный ответ сервера (оплата)"));
  EXPECT_EQ(errorOf(api.createCryptoPayment("7d", "TON")), QStringLiteral("Неверный ответ сервера (оплата)"));
}

TEST_F(ApiServiceTest, ConfirmationReadsTheBodyOnlyOnRefusal) {
  signIn();
  answer(jsonAnswer(200, "not json at all", "text/plain"));
  // An empty text from errorOf means that nothing was raised: on success the body is not read, so
  // it need not be JSON.
  EXPECT_EQ(errorOf(api.confirmCryptoPayment("p")), QString());
  answer(jsonAnswer(409, R"({"error":"Платёж ещё не поступил"})"));
  EXPECT_EQ(errorOf(api.confirmCryptoPayment("p")), QStringLiteral("Платёж ещё не поступил"));
  answer(jsonAnswer(409, R"({"status":"pending"})"));
  EXPECT_EQ(errorOf(api.confirmCryptoPayment("p")), QStringLiteral(R"({"status":"pending"})"));
  // On refusal the body is read, and one that is not JSON gives the fixed text rather than the
  // page.
  answer(jsonAnswer(502, "<html>", "text/html"));
  EXPECT_EQ(errorOf(api.confirmCryptoPayment("p")), QStringLiteral("Неверный ответ сервера (подтверждение оплаты)"));
}

TEST_F(ApiServiceTest, CheckNowIgnoresTheAnswerButNotTheTransport) {
  signIn();
  // Status, type and bytes are all wrong at once, and still nothing is raised, since only delivery
  // of the request matters.
  answer(jsonAnswer(500, "\xff garbage", "text/html; charset=utf-8"));
  EXPECT_EQ(errorOf(api.checkCryptoNow()), QString());

  // Nothing listens on port 1 (binding it needs privileges no test takes), unlike a freed ephemeral port
  // that a parallel test may reuse.
  ApiService offline(QStringLiteral("http://127.0.0.1:1"));
  offline.token = QStringLiteral("tok");
  // Only the presence of a text is checked, as the wording belongs to the network layer.
  EXPECT_FALSE(errorOf(offline.checkCryptoNow()).isEmpty());
}

// --- Answers the network may send ---------------------------------------------------------------------------

TEST_F(ApiServiceTest, CutOffAnswerRaisesTheNetworkError) {
  signIn();
  // Complete JSON, but the server announced more and closed: not an empty plan list.
  answer(rawResponse("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"
                     R"({"plans":[]})"));
  // 12 bytes arrive where 1000 were announced. The caller must not take that for an empty list,
  // nor be told that the answer was malformed, since the connection failed and not the format.
  const QString error = errorOf(api.getPlans());
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(error.startsWith(QStringLiteral("Неверный ответ сервера"))) << error.toStdString();
}

TEST_F(ApiServiceTest, RedirectsStayOnTheBackendOrigin) {
  // Both servers run at the same time, so their addresses differ and this one is another origin.
  // It would give a valid profile if the redirect were followed.
  LoopbackHttpServer elsewhere([](const RecordedRequest&) { return jsonAnswer(200, R"({"id":"u"})"); });
  const std::string away = elsewhere.baseUrl() + "/api/auth/me";
  // getMe is sent to the other origin, while the subscription is redirected within the same one.
  // Any other path, including the new one, gets the subscription itself.
  server.setHandler([&](const RecordedRequest& r) {
    if (r.target == "/api/auth/me") return CannedResponse{302, "Found", {{"Location", away}}, ""};
    if (r.target == "/api/subscription/current") {
      return CannedResponse{307, "Temporary Redirect", {{"Location", "/api/v2/subscription"}}, ""};
    }
    return jsonAnswer(200, R"({"subscription":{"plan":"30d"}})");
  });
  signIn();
  // The refused redirect has to raise. An empty result would look like an ordinary missing
  // profile.
  EXPECT_FALSE(errorOf(api.getMe()).isEmpty());
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token left the backend's origin";

  // On the same origin the redirect is followed with the token.
  EXPECT_EQ((*runTask(api.getCurrentSubscription()))["plan"], "30d");
  EXPECT_EQ(server.requests().back().target, "/api/v2/subscription");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer tok");
}

TEST_F(ApiServiceTest, NoCookieReachesALaterOperation) {
  server.setHandler([](const RecordedRequest& r) {
    // Each answer sets a cookie valid for all paths, so a client with a cookie store would send it
    // with the very next request.
    CannedResponse response = jsonAnswer(200, r.target == "/api/auth/login" ? R"({"token":"t"})" : "{}");
    response.headers.emplace_back("Set-Cookie", "sid=abc; Path=/");
    return response;
  });
  runTask(api.login("a@b.c", "pw"));
  runTask(api.getPlans());
  // Done last, so both the calls without a session and the one with a session are covered.
  signIn();
  runTask(api.getMe());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const RecordedRequest& request : requests) EXPECT_EQ(request.header("Cookie"), "") << request.target;
}

TEST_F(ApiServiceTest, AnswersOverFourMebibytesAreRefused) {
  signIn();
  // Ends after the last header line without the blank line, so that each case can add its own
  // headers before closing the block.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  // Announced: refused before the rest arrives.
  answer(rawResponse(head + "Content-Length: " + std::to_string(kBackendAnswerLimit + 1) + "\r\n\r\n{", 3s));
  EXPECT_EQ(errorOf(api.getPlans()), QStringLiteral("Ответ сервера слишком большой"));
  // Counted: a well-formed plan list just over the limit, sent without a length.
  const std::string padded = R"({"plans":[],"pad":")" + std::string(kBackendAnswerLimit, 'x') + R"("})";
  // The JSON around the padding takes 21 bytes, so this body is 21 bytes over the limit. Without
  // Content-Length the client can notice that only by counting as it reads.
  answer(rawResponse(head + "Connection: close\r\n\r\n" + padded));
  EXPECT_EQ(errorOf(api.getPlans()), QStringLiteral("Ответ сервера слишком большой"));
  // Just under it is read.
  answer(jsonAnswer(200, R"({"plans":[],"pad":")" + std::string(kBackendAnswerLimit - 32, 'x') + R"("})"));
  // 32 fewer padding characters plus the same 21 bytes end 11 bytes below the limit; the plan list
  // is read and is empty.
  EXPECT_TRUE(runTask(api.getPlans()).empty());
}

TEST_F(ApiServiceTest, SilentBackendEndsEveryOperationWithoutATimeLimit) {
  struct Case {
    const char* name;
    std::function<QString(ApiService&)> call;
  };
  // Operations outside sign-in, with errorOf turning each outcome into text. getConfig would need
  // a second request, but already fails at the first.
  const Case cases[] = {
      {"getMe", [](ApiService& a) { return errorOf(a.getMe()); }},
      {"getConfig", [](ApiService& a) { return errorOf(a.getConfig()); }},
      {"getCurrentSubscription", [](ApiService& a) { return errorOf(a.getCurrentSubscription()); }},
      {"getPlans", [](ApiService& a) { return errorOf(a.getPlans()); }},
      {"getPaymentHistory", [](ApiService& a) { return errorOf(a.getPaymentHistory()); }},
      {"createCardPayment", [](ApiService& a) { return errorOf(a.createCardPayment("7d")); }},
      {"confirmCryptoPayment", [](ApiService& a) { return errorOf(a.confirmCryptoPayment("p")); }},
      {"checkCryptoNow", [](ApiService& a) { return errorOf(a.checkCryptoNow()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer silent([](const RecordedRequest&) {
      CannedResponse response = jsonAnswer(200, "{}");
      response.delay = 3s;
      return response;
    });
    // Only the third argument is shortened. The sign-in limit keeps its normal value, so the error
    // can come only from the limit on silence: 200 ms against an answer after 3 s.
    ApiService client(QString::fromStdString(silent.baseUrl()), kAuthTimeLimit, 200ms);
    client.token = QStringLiteral("tok");
    EXPECT_EQ(c.call(client), QStringLiteral("Сервер не отвечает"));
  }
}

// Builds valid JSON of exactly that depth: 2 gives "[[]]".
std::string nestedArrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The innermost value is a number, so only the objects count as levels: 2 gives {"a":{"a":1}}.
std::string nestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

TEST_F(ApiServiceTest, AnswersNestedDeeperThan64AreMalformed) {
  signIn();
  // The object, "plans" and the plan are three levels; the member adds the rest.
  const auto plansWith = [](const std::string& member) { return R"({"plans":[{"id":"7d","x":)" + member + "}]}"; };
  struct Case {
    const char* name;
    std::string body;
    bool malformed;
  };
  // With the three outer levels, 61 arrays make 64 and are accepted, while 62 make 65 and are
  // refused. The two large rows show that extreme depth, in arrays or in objects, ends in the same
  // ordinary error.
  const Case cases[] = {
      {"64 levels", plansWith(nestedArrays(61)), false},
      {"65 levels", plansWith(nestedArrays(62)), true},
      {"10 000 levels", plansWith(nestedArrays(10000)), true},
      {"10 000 objects", plansWith(nestedObjects(10000)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(jsonAnswer(200, c.body));
    if (c.malformed) {
      EXPECT_EQ(errorOf(api.getPlans()), QStringLiteral("Неверный ответ сервера (тарифы)"));
    } else {
      EXPECT_EQ(runTask(api.getPlans()).size(), 1u);
    }
  }
  answer(jsonAnswer(200, nestedArrays(10000)));
  // A shallow array gets "Неожиданный формат ответа" from login. This one gets the malformed text,
  // so the depth is judged before the kind of the outermost value.
  EXPECT_EQ(errorOf(api.login("a", "b")), QStringLiteral("Неверный ответ сервера (вход)"));
}

}  // namespace
}  // namespace vesk
