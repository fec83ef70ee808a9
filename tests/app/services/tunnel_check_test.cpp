/*
 * Sends the tunnel probe to loopback sockets and checks its two kinds of result: nullopt once any
 * HTTP answer arrives, or a text giving the reason when none does.
 */
#include "app/services/tunnel_check.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Against loopback servers: one that answers with any status, one that stays silent, and a closed port.
TEST(TunnelCheckTest, AnyAnswerPassesAndTransportFailuresOrSilenceSayWhy) {
  for (const int status : {200, 404, 500}) {
    testing::LoopbackHttpServer server([status](const testing::RecordedRequest&) {
      testing::CannedResponse response;
      response.status = status;
      return response;
    });
    const QUrl url = TunnelCheck::urlFor(QString::fromStdString(server.baseUrl()) + QStringLiteral("/"));
    EXPECT_EQ(testing::runTask(TunnelCheck::probe(url, 3s)), std::nullopt) << status;
    // Must be fatal, since the next lines index the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    // The slash appended to the base address must not turn into a double slash here.
    EXPECT_EQ(server.requests()[0].target, "/api/subscription/plans");
  }

  testing::LoopbackHttpServer silent([](const testing::RecordedRequest&) {
    testing::CannedResponse response;
    // The answer comes after 3 s while the probe below waits 1 s, so the time limit decides the
    // result.
    response.delay = 3s;
    return response;
  });
  EXPECT_EQ(testing::runTask(TunnelCheck::probe(TunnelCheck::urlFor(QString::fromStdString(silent.baseUrl())), 1s)),
            QStringLiteral("нет ответа за 1 с"));

  // A loopback port that was free a moment ago: nobody listens there.
  QTcpServer free;
  // Port 0 lets the system choose a free port, which is read before the socket is closed.
  ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
  const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(free.serverPort());
  free.close();
  const std::optional<QString> refused = testing::runTask(TunnelCheck::probe(TunnelCheck::urlFor(origin), 3s));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->isEmpty());
}

}  // namespace
}  // namespace vesk
