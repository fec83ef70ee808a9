#include "app/services/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/foundation/app_error.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::rawResponse;
using testing::RecordedRequest;
using testing::errorOf;
using testing::runTask;
using namespace std::chrono_literals;

TEST(HttpClient, SendsHeadersInOrderAndReturnsAnyStatus) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return CannedResponse{404, "Not Found", {{"Content-Type", "text/plain"}}, "missing"};
  });
  const HttpResponse response = runTask(HttpClient::send(
      "POST", QUrl(QString::fromStdString(server.baseUrl() + "/a/b?x=1")),
      {{"X-Second", "2"}, {"X-First", "1"}}, R"({"k":"в"})"));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");
  EXPECT_EQ(response.contentType, "text/plain");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/a/b?x=1");
  EXPECT_EQ(requests[0].body, R"({"k":"в"})");
  std::vector<std::string> ours;
  for (const auto& [name, value] : requests[0].headers) {
    if (name.rfind("X-", 0) == 0) ours.push_back(name + "=" + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-Second=2", "X-First=1"}));
}

TEST(HttpClient, TimeLimitAbandonsSlowAnswer) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    CannedResponse r;
    r.delay = 2s;
    return r;
  });
  EXPECT_THROW(runTask(HttpClient::send("GET", QUrl(QString::fromStdString(server.baseUrl())), {}, {}, 100ms)),
               TimeoutError);
}

TEST(HttpClient, RefusedConnectionIsAnError) {
  // A bound socket that never listens refuses every connection, and no other test can take its port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const QUrl url(QString("http://127.0.0.1:%1/").arg(ntohs(addr.sin_port)));
  EXPECT_THROW(runTask(HttpClient::send("GET", url, {})), AppError);
  ::close(fd);
}

QUrl urlOf(const LoopbackHttpServer& server, const std::string& path = "/") {
  return QUrl(QString::fromStdString(server.baseUrl() + path));
}

TEST(HttpClient, TransportFailureAfterTheStatusLineIsAFailure) {
  const std::string thirty(30, 'x');
  struct Case {
    const char* name;
    std::string raw;
  };
  const Case cases[] = {
      {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + thirty},
      {"error page shorter than its length", "HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\n\r\n" + thirty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const RecordedRequest&) { return rawResponse(c.raw); });
    EXPECT_THROW(runTask(HttpClient::send("GET", urlOf(server), {})), AppError);
  }
  // A body that ends with the connection, as HTTP/1.0 servers send it, is whole.
  LoopbackHttpServer closing([&](const RecordedRequest&) {
    return rawResponse("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + thirty);
  });
  EXPECT_EQ(runTask(HttpClient::send("GET", urlOf(closing), {})).body, QByteArray::fromStdString(thirty));
}

TEST(HttpClient, ErrorStatusesAreAnswersNotFailures) {
  // Qt reports these statuses as reply errors of its own kinds; each must still come back as an answer.
  for (const int status : {400, 401, 403, 404, 405, 407, 409, 410, 418, 429, 500, 501, 502, 503}) {
    LoopbackHttpServer server(
        [status](const RecordedRequest&) { return CannedResponse{status, "Status", {}, "body"}; });
    const HttpResponse response = runTask(HttpClient::send("GET", urlOf(server), {}));
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, "body") << status;
  }
}

TEST(HttpClient, RedirectsFollowTheirRule) {
  LoopbackHttpServer elsewhere([](const RecordedRequest&) { return CannedResponse{200, "OK", {}, "elsewhere"}; });
  const std::string away = elsewhere.baseUrl() + "/taken";
  LoopbackHttpServer origin([&](const RecordedRequest& r) {
    if (r.target == "/here") return CannedResponse{200, "OK", {}, "here"};
    return CannedResponse{302, "Found", {{"Location", r.target == "/stay" ? "/here" : away}}, ""};
  });
  const HttpHeaders bearer = {{"Authorization", "Bearer secret"}};

  // The default keeps the origin: a redirect to another port fails and the token goes nowhere.
  EXPECT_THROW(runTask(HttpClient::send("GET", urlOf(origin, "/away"), bearer)), AppError);
  EXPECT_TRUE(elsewhere.requests().empty());

  const HttpResponse stayed = runTask(HttpClient::send("GET", urlOf(origin, "/stay"), bearer));
  EXPECT_EQ(stayed.body, "here");
  ASSERT_EQ(origin.requests().size(), 3u);
  EXPECT_EQ(origin.requests().back().header("Authorization"), "Bearer secret");

  HttpPolicy anyWeb;
  anyWeb.redirects = RedirectRule::kNoDowngrade;
  EXPECT_EQ(runTask(HttpClient::send("GET", urlOf(origin, "/away"), {}, {}, std::nullopt, anyWeb)).body,
            "elsewhere");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].target, "/taken");
}

TEST(HttpClient, CookiesAreNeitherKeptNorSent) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/jump") return CannedResponse{302, "Found", {{"Set-Cookie", "hop=1; Path=/"}, {"Location", "/"}}, ""};
    return CannedResponse{200, "OK", {{"Set-Cookie", "sid=abc; Path=/"}}, "{}"};
  });
  runTask(HttpClient::send("GET", urlOf(server), {}));
  runTask(HttpClient::send("GET", urlOf(server, "/jump"), {}));
  runTask(HttpClient::send("GET", urlOf(server), {}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const RecordedRequest& request : requests) EXPECT_EQ(request.header("Cookie"), "") << request.target;
}

TEST(HttpClient, AnswersOverTheLimitAreRefused) {
  HttpPolicy small;
  small.maxBodyBytes = 1000;
  const std::string limit(1000, 'a');
  struct Case {
    const char* name;
    CannedResponse response;
    bool refused;
  };
  const Case cases[] = {
      // The announced length alone is enough: the rest never has to arrive.
      {"announced", rawResponse("HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n{", 3s), true},
      {"counted", rawResponse("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + limit + "b"), true},
      {"counted in chunks",
       rawResponse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + limit + "\r\n1\r\nb\r\n0\r\n\r\n"),
       true},
      {"error page", CannedResponse{500, "Error", {}, limit + "b"}, true},
      {"exactly the limit", CannedResponse{200, "OK", {}, limit}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const RecordedRequest&) { return c.response; });
    const QString error = errorOf(HttpClient::send("GET", urlOf(server), {}, {}, std::nullopt, small));
    EXPECT_EQ(error, c.refused ? kAnswerTooLargeText : QString());
  }
}

TEST(HttpClient, SilentServerRunsIntoTheInactivityLimit) {
  LoopbackHttpServer silent([](const RecordedRequest&) {
    CannedResponse response;
    response.delay = 5s;  // far beyond the limit below; the server's end cuts it short
    return response;
  });
  HttpPolicy hasty;
  hasty.inactivityLimit = 200ms;
  EXPECT_EQ(errorOf(HttpClient::send("GET", urlOf(silent), {}, {}, std::nullopt, hasty)), kServerSilentText);

  // Headers that arrive and a body that never does: still silence.
  LoopbackHttpServer stalled([](const RecordedRequest&) {
    return rawResponse("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{", 5s);
  });
  EXPECT_EQ(errorOf(HttpClient::send("GET", urlOf(stalled), {}, {}, std::nullopt, hasty)), kServerSilentText);

  // A request with a time limit of its own keeps that limit and its error.
  EXPECT_THROW(runTask(HttpClient::send("GET", urlOf(silent), {}, {}, 300ms, hasty)), TimeoutError);
}

TEST(DecodeBodyText, CharsetRules) {
  const QByteArray utf8 = QByteArray("\xd0\xb2");  // "в"
  struct Case {
    QByteArray contentType;
    QByteArray body;
    DefaultCharset fallback;
    QString expected;
  };
  const Case cases[] = {
      {"application/json", utf8, DefaultCharset::kUtf8ForJsonType, QStringLiteral("в")},
      {"application/json", utf8, DefaultCharset::kLatin1, QString::fromLatin1(utf8)},
      {"text/plain; charset=\"UTF-8\"", utf8, DefaultCharset::kLatin1, QStringLiteral("в")},
      {"text/html", utf8, DefaultCharset::kUtf8ForJsonType, QString::fromLatin1(utf8)},
      {"", utf8, DefaultCharset::kUtf8ForJsonType, QString::fromLatin1(utf8)},
      {"text/plain; charset=iso-8859-1", "\xe9", DefaultCharset::kLatin1, QStringLiteral("é")},
      {"text/plain; charset=latin1", "\xe9", DefaultCharset::kLatin1, QStringLiteral("é")},
      // "Привет" in the two Cyrillic charsets that Russian servers still send.
      {"text/plain; charset=windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2", DefaultCharset::kLatin1,
       QStringLiteral("Привет")},
      {"application/json; charset=KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", DefaultCharset::kUtf8ForJsonType,
       QStringLiteral("Привет")},
      {"text/plain; charset=cp1251", "\xc4\xe0", DefaultCharset::kLatin1, QStringLiteral("Да")},
  };
  for (const Case& c : cases) {
    HttpResponse response{200, c.body, c.contentType};
    EXPECT_EQ(decodeBodyText(response, c.fallback), c.expected) << c.contentType.constData();
  }
}

TEST(DecodeBodyText, InvalidTextIsAnError) {
  EXPECT_THROW(decodeBodyText({200, "\xff\xfe", "application/json"}, DefaultCharset::kUtf8ForJsonType), AppError);
  EXPECT_THROW(decodeBodyText({200, "\xc3", "text/plain;charset=utf-8"}, DefaultCharset::kLatin1), AppError);
  EXPECT_THROW(decodeBodyText({200, "\x80", "text/plain;charset=us-ascii"}, DefaultCharset::kLatin1), AppError);
}

TEST(DecodeBodyText, UnknownCharsetIsAnErrorNotLatin1) {
  // Names Qt has no converter for, and the machine's own charset, which would vary from PC to PC.
  for (const char* type : {"text/plain; charset=x-no-such-charset", "text/plain; charset=locale",
                           "text/plain; charset=system", "application/json; charset="}) {
    EXPECT_THROW(decodeBodyText({200, "vless://a@b:1", type}, DefaultCharset::kLatin1), AppError) << type;
  }
}

}  // namespace
}  // namespace vesk
