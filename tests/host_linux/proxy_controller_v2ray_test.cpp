// The proxy-mode controller with the real core: Debian's v2ray as the client the controller starts, a
// second v2ray as a plain VLESS server in front of a loopback page. Run inside a private network namespace
// (tests/support/in_private_network); skipped without v2ray.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

#include "tests/host_linux/proxy_channel_fixture.h"
#include "tests/support/loopback_http_server.h"

namespace vesk::testing {
namespace {

constexpr char kV2ray[] = "/usr/bin/v2ray";
constexpr char kUserId[] = "6f1c1e8a-52a4-4b7e-9d1b-0c4f2a7e3d91";
// The server admits this id where the client, whose document carries kUserId, has to be turned
// away.
constexpr char kOtherUserId[] = "0d3b8f5e-2c61-4a9f-8e7d-5b1a9c6e4f20";

// A blocking connection to 127.0.0.1:port with a receive limit; -1 on failure.
int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without this limit a recv on a silent connection could block the test for good; with it, recv
  // fails after 5 seconds.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The descriptor is closed on failure, so a caller owns one just when the result is 0 or more.
  // If socket() itself failed, connect fails on the -1 and the same branch reports it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// GET http://127.0.0.1:pagePort/page through the HTTP proxy on proxyPort: the body of a 200 answer, or
// nothing (no proxy, no answer, another status).
std::optional<std::string> FetchThroughProxy(int proxyPort, int pagePort) {
  const int fd = ConnectLoopback(proxyPort);
  if (fd < 0) return std::nullopt;
  const std::string target = "127.0.0.1:" + std::to_string(pagePort);
  // An HTTP proxy learns the destination from the full URL in the request line. Connection: close
  // asks for the stream to end with the answer, which is what ends the loop below.
  const std::string request = "GET http://" + target + "/page HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is the orderly end, below 0 an error or the receive limit. Both end the reading, and
    // whatever has arrived is judged after the loop.
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t headEnd = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || headEnd == std::string::npos) return std::nullopt;
  return answer.substr(headEnd + 4);
}

class ProxyControllerV2rayTest : public ProxyChannelTest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp has run, which is why TearDown checks IsSkipped()
    // first and leaves everything alone.
    if (!QFileInfo(kV2ray).isExecutable()) GTEST_SKIP() << "v2ray is not installed (scripts/deps installs it)";
    ProxyChannelTest::SetUp();
    options_.environment.insert(QStringLiteral("VESK_PROXY_CORE"), kV2ray);
    options_.portWaitLimit = std::chrono::seconds(10);
    makeController();
    page_.resize(256 * 1024);
    // The fixed seed gives the same bytes in each run. 256 KiB is 262144 bytes, filled as 65536
    // values of 4 bytes; that exceeds the 64 KiB read buffer, so a fetch takes several reads.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(page_.data()), page_.size() / sizeof(quint32));
    pageServer_ = std::make_unique<LoopbackHttpServer>([this](const RecordedRequest&) {
      CannedResponse response;
      response.body = page_;
      return response;
    });
  }

  void TearDown() override {
    if (IsSkipped()) return;
    ProxyChannelTest::TearDown();
    // Null unless startServer was called. Waiting after the kill keeps the QProcess from being
    // destroyed while its process still runs.
    if (server_) {
      server_->kill();
      server_->waitForFinished();
    }
  }

  // The VLESS server (tcp, no TLS) admitting `userId`; its port.
  int startServer(const char* userId) {
    const int port = freePort();
    const QString document = writeFile(QStringLiteral("server.json"), QStringLiteral(R"({
  "log": {"loglevel": "warning"},
  "inbounds": [{"listen": "127.0.0.1", "port": %1, "protocol": "vless",
                "settings": {"clients": [{"id": "%2"}], "decryption": "none"},
                "streamSettings": {"network": "tcp", "security": "none"}}],
  "outbounds": [{"protocol": "freedom"}]
})").arg(port).arg(QLatin1String(userId)).toUtf8());
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_->setStandardOutputFile(QProcess::nullDevice());
    server_->start(kV2ray, {QStringLiteral("-config"), document});
    // Tries to connect until it works, since the process needs a moment before it listens. EXPECT
    // is used because ASSERT needs a function returning void; after a failure the port is still
    // returned.
    EXPECT_TRUE(runUntil([port] {
      const int fd = ConnectLoopback(port);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    }, std::chrono::seconds(10))) << "the VLESS server did not listen";
    return port;
  }

  // The ports are picked when an object is made, so another object has its own. One object has to
  // serve both the client document and the start arguments, or the core would listen where the
  // start does not look.
  struct Ports {
    int http = freePort();
    int socks = freePort();
    int stats = freePort();
  };

  // The client document as the application writes it for v2ray: HTTP and SOCKS inbounds, the statistics
  // API behind a dokodemo-door inbound, everything to the VLESS server. `listenHttp` is the port the HTTP
  // inbound really opens.
  QString clientDocument(const Ports& ports, int serverPort, int listenHttp = 0) {
    // The placeholders are, in order, the HTTP port opened, the SOCKS port, the statistics port,
    // the server's port and the user id. A listenHttp of 0 means ports.http. The file is named
    // after ports.http even when listenHttp differs, so another call with the same ports
    // overwrites it.
    return writeFile(QStringLiteral("client-%1.json").arg(ports.http), QStringLiteral(R"({
  "log": {"loglevel": "warning"},
  "stats": {},
  "api": {"tag": "api", "services": ["StatsService"]},
  "policy": {"system": {"statsInboundUplink": true, "statsInboundDownlink": true}},
  "inbounds": [
    {"tag": "http-in", "listen": "127.0.0.1", "port": %1, "protocol": "http", "settings": {}},
    {"tag": "socks-in", "listen": "127.0.0.1", "port": %2, "protocol": "socks",
     "settings": {"auth": "noauth", "udp": false}},
    {"tag": "api", "listen": "127.0.0.1", "port": %3, "protocol": "dokodemo-door",
     "settings": {"address": "127.0.0.1"}}
  ],
  "outbounds": [{"tag": "proxy", "protocol": "vless",
                 "settings": {"vnext": [{"address": "127.0.0.1", "port": %4,
                                         "users": [{"id": "%5", "encryption": "none"}]}]},
                 "streamSettings": {"network": "tcp", "security": "none"}}],
  "routing": {"rules": [{"type": "field", "inboundTag": ["api"], "outboundTag": "api"}]}
})").arg(listenHttp != 0 ? listenHttp : ports.http).arg(ports.socks).arg(ports.stats).arg(serverPort)
                                                                       .arg(QLatin1String(kUserId)).toUtf8());
  }

  EncodableValue start(const QString& document, const Ports& ports, const std::string& kind = "v2ray") {
    return invoke("startVpn", proxyStart(document, kind, ports.http, ports.socks, ports.stats));
  }

  // A usable answer carries no countersAvailable key, so null is the good case here. A value that
  // is not an integer gives -1.
  std::int64_t counter(const EncodableValue& answer, const std::string& key) {
    const EncodableValue value = At(answer, key);
    EXPECT_EQ(At(answer, "countersAvailable"), EncodableValue()) << "counters unavailable";
    return value.integer().value_or(-1);
  }

  std::string page_;
  // Declared after page_ and so destroyed before it, as the handler reads page_ for each request.
  std::unique_ptr<LoopbackHttpServer> pageServer_;
  std::unique_ptr<QProcess> server_;
};

TEST_F(ProxyControllerV2rayTest, ThePageArrivesThroughTheCoreAndNotAfterTheStop) {
  const int serverPort = startServer(kUserId);
  const Ports ports;
  const QString document = clientDocument(ports, serverPort);
  ASSERT_EQ(start(document, ports),
            EncodableValue(EncodableMap{{"connected", true},
                                        {"proxyAddress", "127.0.0.1:" + std::to_string(ports.http)},
                                        {"socksAddress", "127.0.0.1:" + std::to_string(ports.socks)},
                                        {"desktopProxy", "gnome"}}));
  const qint64 pid = controller().corePid();
  ASSERT_GT(pid, 0);

  const EncodableValue before = invoke("getVpnTrafficStats");
  EXPECT_EQ(FetchThroughProxy(ports.http, pageServer_->port()), page_);
  EXPECT_EQ(pageServer_->requests().size(), 1u);
  const EncodableValue after = invoke("getVpnTrafficStats");
  // The growth since the first reading is compared, not the total. It has to reach at least the
  // 262144 bytes of the page; headers may come on top, hence no exact figure.
  EXPECT_GE(counter(after, "rxBytes") - counter(before, "rxBytes"), static_cast<std::int64_t>(page_.size()));
  EXPECT_GT(counter(after, "txBytes"), counter(before, "txBytes"));
  EXPECT_EQ(At(after, "rxPackets"), EncodableValue(std::int64_t{0}));

  const int restoresBefore = desktop_->restores;
  EXPECT_EQ(invoke("stopVpn"), EncodableValue(false));
  EXPECT_EQ(desktop_->restores, restoresBefore + 1);
  // With the core gone nobody answers on the proxy port, and the page server's count has to stay
  // at the one request from before.
  EXPECT_FALSE(FetchThroughProxy(ports.http, pageServer_->port()).has_value());
  EXPECT_EQ(pageServer_->requests().size(), 1u);
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
  EXPECT_FALSE(QFileInfo::exists(document));
  EXPECT_EQ(controller().corePid(), 0);
}

TEST_F(ProxyControllerV2rayTest, AServerThatDoesNotForwardGivesNoPage) {
  const int serverPort = startServer(kOtherUserId);
  const Ports ports;
  // The start is expected to succeed although the server will not accept this client, so a
  // connected answer does not vouch for the server.
  ASSERT_EQ(At(start(clientDocument(ports, serverPort), ports), "connected"), EncodableValue(true));
  // Compared with the page and not with an empty result, which leaves room for a 200 answer with
  // other content. The empty request list below shows that nothing reached the page server.
  EXPECT_NE(FetchThroughProxy(ports.http, pageServer_->port()), page_);
  EXPECT_TRUE(pageServer_->requests().empty());
}

TEST_F(ProxyControllerV2rayTest, ACoreKilledFromOutsideIsReportedOnceAfterTheTeardown) {
  const int serverPort = startServer(kUserId);
  const Ports ports;
  const QString document = clientDocument(ports, serverPort);
  ASSERT_EQ(At(start(document, ports), "connected"), EncodableValue(true));
  const int restoresBefore = desktop_->restores;
  ASSERT_EQ(::kill(static_cast<pid_t>(controller().corePid()), SIGKILL), 0);

  // Noticed by the watch with nobody reading the counters.
  ASSERT_TRUE(runUntil([&] { return desktop_->restores > restoresBefore; }));
  EXPECT_FALSE(desktop_->applied_now);
  EXPECT_FALSE(QFileInfo::exists(document));
  // 137 is 128 + 9, the shell's convention for a process ended by signal 9, SIGKILL. The first
  // counters call after the loss carries the error, and the next one has no vpnErrorCode.
  EXPECT_EQ(invoke("getVpnTrafficStats"),
            EncodableValue(EncodableMap{{"rxBytes", std::int64_t{0}}, {"txBytes", std::int64_t{0}},
                                        {"rxPackets", std::int64_t{0}}, {"txPackets", std::int64_t{0}},
                                        {"connected", false}, {"vpnErrorCode", "core_exited"},
                                        {"vpnErrorDetail", "v2ray exit=137"}}));
  EXPECT_EQ(At(invoke("getVpnTrafficStats"), "vpnErrorCode"), EncodableValue());
}

TEST_F(ProxyControllerV2rayTest, StartsThatCannotSucceedLeaveNothingRunning) {
  // The core is up well within this; only the port it was told of stays closed.
  options_.portWaitLimit = std::chrono::seconds(3);
  // SetUp already made a controller with a 10 second limit, so a new one is needed for the 3
  // seconds to count.
  makeController();
  const int serverPort = startServer(kUserId);
  struct Case {
    const char* name;
    bool elsewhere;         // the document's HTTP inbound listens on another port
    QByteArray brokenText;  // instead of a document
    std::string proxyCore;
    EncodableValue expected;
  };
  const Ports ports;
  // The cases fail at different points: the core runs but opens another port, the core exits over
  // its document, and the kind asked for is not the one found. The detail changes with them: the
  // port waited for, the exit code, the kind found.
  const Case cases[] = {
      {"port never opened", true, {}, "v2ray",
       EncodableMap{{"connected", false}, {"vpnErrorCode", "proxy_port_timeout"},
                    {"vpnErrorDetail", "v2ray port=" + std::to_string(ports.http)}}},
      {"document refused", false, "{ not a document", "v2ray",
       EncodableMap{{"connected", false}, {"vpnErrorCode", "proxy_core_exited"}, {"vpnErrorDetail", "v2ray exit=2"}}},
      {"written for xray", false, {}, "xray",
       EncodableMap{{"connected", false}, {"vpnErrorCode", "proxy_core_changed"}, {"vpnErrorDetail", "v2ray"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text selects a real client document. With elsewhere set, its HTTP inbound opens
    // another free port while the start is told ports.http, so the wait runs out.
    const QString document = c.brokenText.isEmpty()
                                 ? clientDocument(ports, serverPort, c.elsewhere ? freePort() : 0)
                                 : writeFile(QStringLiteral("broken.json"), c.brokenText);
    EXPECT_EQ(start(document, ports, c.proxyCore), c.expected);
    // The core gets the document path on its command line, so this search can find one left
    // running even when corePid() is back to 0.
    EXPECT_FALSE(processRunsWith(document));
    EXPECT_EQ(controller().corePid(), 0);
    EXPECT_FALSE(desktop_->applied_now);
  }
}

}  // namespace
}  // namespace vesk::testing
