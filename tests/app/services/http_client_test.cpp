#include "app/services/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/app_error.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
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

}  // namespace
}  // namespace vesk
