// The development backend's real VLESS server (--vless-server) carrying bytes: a device's link is given to a
// v2ray client started here, and the backend's pages are fetched through the client's SOCKS inbound. Only
// requests that crossed the tunnel leave from 127.0.0.2, so the pages prove the core forwarded them.
// Runs in a private network namespace (tests/support/in_private_network); skipped without v2ray.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/services/api_service.h"
#include "app/services/vless_link.h"
#include "tests/support/run_task.h"
#include "tests/tools/dev_backend_process.h"
#include "tests/tools/raw_http_exchange.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::DevBackendProcess;
using ::testing::HasSubstr;
using testing::RawAnswer;
using testing::rawExchange;
using testing::rawExchangeThroughSocks;
using testing::runTask;
using ::testing::StartsWith;

// Compared as a whole, final newline included. The test for refused clients looks for its last
// word to make sure that no part of the page came through.
constexpr char kVpnOnlyBody[] = "VeskVPN: эта страница открыта через VPN-сервер\n";

// Searches PATH and gives an empty string when there is no such program; the tests that need v2ray
// skip on that.
QString v2rayProgram() {
  return QStandardPaths::findExecutable(QStringLiteral("v2ray"));
}

// Binding to port 0 makes the kernel choose a free port, and getsockname reads back which one. The
// socket is closed before returning, because v2ray has to bind the port itself.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The address holds the port in network byte order.
  return ntohs(address.sin_port);
}

// A completed TCP connection is enough proof of a listener, and it is closed at once without
// sending anything. The tests use this both to wait for a program to come up and to see that one
// has gone.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string get(int port, const std::string& target) {
  // HTTP/1.1 requires the Host header, and the empty line ends the request since there is no body.
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

int portOf(const QString& baseUrl) {
  return baseUrl.section(u':', -1).toInt();
}

// A v2ray client built from a link the way the app reads it: a SOCKS inbound on loopback and a VLESS
// outbound over ws+tls. The server's certificate is trusted only through SSL_CERT_FILE.
class V2rayClient {
 public:
  // The id and the certificate are passed beside the link, so a test can spoil one of them and
  // keep the rest valid. An empty certificate path means that no extra certificate is trusted.
  V2rayClient(const VlessLink& link, const QString& userId, const QString& trustedCertificate) {
    socksPort_ = freePort();
    // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an
    // object. The extra pair of braces after inbounds, outbounds, vnext and users therefore
    // matters: it makes an array with one object in it. The address is a plain loopback IP, so
    // serverName gives the name that the server's certificate is checked against.
    const json document = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         {{{"listen", "127.0.0.1"},
           {"port", socksPort_},
           {"protocol", "socks"},
           {"settings", {{"udp", false}}}}}},
        {"outbounds",
         {{{"protocol", "vless"},
           {"settings",
            {{"vnext",
              {{{"address", link.host.toStdString()},
                {"port", link.port},
                {"users",
                 {{{"id", userId.toStdString()}, {"encryption", link.encryption.toStdString()}}}}}}}}},
           {"streamSettings",
            {{"network", link.network.toStdString()},
             {"security", link.security.toStdString()},
             {"tlsSettings", {{"serverName", link.serverName.toStdString()}}},
             {"wsSettings",
              {{"path", link.query.value(QStringLiteral("path"), QString()).toStdString()}}}}}}}}};
    const QString config = dir_.filePath(QStringLiteral("client.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(document.dump(2))) < 0) {
      throw std::runtime_error("cannot write the client document");
    }
    // Flushes the buffered document to disk before v2ray is started to read it.
    file.close();

    // These two variables override where a Go program such as v2ray looks for root certificates on
    // Linux. Values inherited from the caller are removed or replaced, otherwise they could decide
    // whether the server is trusted.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("SSL_CERT_DIR"));
    if (trustedCertificate.isEmpty())
      environment.remove(QStringLiteral("SSL_CERT_FILE"));
    else
      environment.insert(QStringLiteral("SSL_CERT_FILE"), trustedCertificate);
    process_.setProcessEnvironment(environment);
    // Puts standard error into the same stream, so the exception below carries whatever v2ray
    // printed on either channel.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(v2rayProgram(), {QStringLiteral("-config"), config});
    QDeadlineTimer deadline(20000);
    while (!accepts(socksPort_)) {
      // The 20 ms wait is also the pause between connection attempts. When this throws, the
      // destructor below does not run; the QProcess member's own destructor ends the child.
      if (process_.state() == QProcess::NotRunning || process_.waitForFinished(20) || deadline.hasExpired()) {
        throw std::runtime_error("the v2ray client did not start: " + process_.readAll().toStdString());
      }
    }
  }
  ~V2rayClient() {
    // The client has no state worth saving, so it is killed outright. Waiting for its end comes
    // before the members go, among them the folder with its configuration.
    process_.kill();
    process_.waitForFinished(5000);
  }

  RawAnswer get(int backendPort, const std::string& target) {
    // Inside the class, get means this method, so the free function that builds the request text
    // needs its namespace. The SOCKS port is where the request enters, and the backend port is the
    // target asked of the proxy.
    return rawExchangeThroughSocks(socksPort_, backendPort, vesk::get(backendPort, target));
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int socksPort_ = 0;
};

// The tests share one backend with a TLS VLESS server and the certificate file it writes. Each
// client trusts that file or deliberately does not.
class VlessTunnel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves backend_ null, which SetUp takes as the sign to skip each test.
    if (v2rayProgram().isEmpty()) return;
    certificateDir_ = std::make_unique<QTemporaryDir>();
    certificate_ = certificateDir_->filePath(QStringLiteral("vless-cert.pem"));
    backend_ = std::make_unique<DevBackendProcess>(
        QStringList{QStringLiteral("--vless-server"), QStringLiteral("--vless-cert-out"), certificate_});
  }
  static void TearDownTestSuite() {
    // The backend goes first, so the folder with its certificate file outlives the process that
    // was told to write there.
    backend_.reset();
    certificateDir_.reset();
  }
  void SetUp() override {
    if (!backend_) GTEST_SKIP() << "v2ray is not installed (scripts/deps installs Debian's v2ray 4.34)";
  }

  static int backendPort() { return portOf(backend_->baseUrl()); }

  // A new account's first device, created through the API as the app does it: its link.
  static QString newDeviceLink() {
    // The order matters: registering gives the token, and the token and a device id must be set on
    // the client before createDevice is called. The address is unique because several tests call
    // this against the same database.
    ApiService api(backend_->baseUrl());
    const QString email =
        QStringLiteral("tunnel-%1@example.test").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const json registered = runTask(api.register_(email, QStringLiteral("correct horse"), std::nullopt));
    api.token = QString::fromStdString(registered.at("token").get<std::string>());
    api.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<QString> link = runTask(api.createDevice());
    // Throws because ASSERT macros work only in functions that return void.
    if (!link) throw std::runtime_error("no link for the new device");
    return *link;
  }

  static std::unique_ptr<QTemporaryDir> certificateDir_;
  static QString certificate_;
  static std::unique_ptr<DevBackendProcess> backend_;
};
std::unique_ptr<QTemporaryDir> VlessTunnel::certificateDir_;
QString VlessTunnel::certificate_;
std::unique_ptr<DevBackendProcess> VlessTunnel::backend_;

TEST_F(VlessTunnel, LinkPointsAtTheServerAndTheAppReadsItSo) {
  const QString link = newDeviceLink();
  // Anchored at both ends, so an added, missing or reordered parameter fails the match. The
  // captures are the user id and the port.
  const auto match =
      QRegularExpression(
          QStringLiteral(R"(^vless://([0-9a-f-]{36})@127\.0\.0\.1:(\d+)\?encryption=none&security=tls)"
                         R"(&sni=vpn\.vesk\.test&type=ws&path=%2Fvesk-ws#VeskVPN-dev$)"))
          .match(link);
  ASSERT_TRUE(match.hasMatch()) << link.toStdString();
  const int port = match.captured(2).toInt();
  // The port must belong to a running listener and not merely look right in the link.
  EXPECT_TRUE(accepts(port));
  EXPECT_THAT(backend_->output().toStdString(),
              HasSubstr("VLESS server on 127.0.0.1:" + std::to_string(port) + " (ws+tls, certificate " +
                        certificate_.toStdString() + ")\n"));

  const VlessLink parsed = VlessLink::parse(link, VlessReading::kXray);
  EXPECT_EQ(parsed.userId, match.captured(1));
  EXPECT_EQ(parsed.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(parsed.port, port);
  EXPECT_EQ(parsed.security, QStringLiteral("tls"));
  EXPECT_EQ(parsed.serverName, QStringLiteral("vpn.vesk.test"));
  EXPECT_EQ(parsed.network, QStringLiteral("ws"));
  // The link carries the path as %2Fvesk-ws; parsing has to undo the escape.
  EXPECT_EQ(parsed.query.value(QStringLiteral("path"), QString()), QStringLiteral("/vesk-ws"));
  // The link must not ask the client to skip certificate checks. That is why the clients here are
  // given the certificate file instead.
  EXPECT_FALSE(parsed.query.contains(QStringLiteral("allowInsecure")));

  QFile certificate(certificate_);
  ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
  EXPECT_THAT(certificate.readAll().toStdString(), StartsWith("-----BEGIN CERTIFICATE-----\n"));
}

TEST_F(VlessTunnel, PagesArriveThroughTheTunnelAndOnlyThere) {
  const VlessLink link = VlessLink::parse(newDeviceLink(), VlessReading::kXray);
  V2rayClient client(link, link.userId, certificate_);

  const RawAnswer page = client.get(backendPort(), "/vpn-only");
  EXPECT_EQ(page.status, 200) << page.text;
  EXPECT_THAT(page.head(), HasSubstr("\r\nX-Vesk-Seen-From: 127.0.0.2"));
  EXPECT_EQ(page.body(), kVpnOnlyBody);
  EXPECT_EQ(client.get(backendPort(), "/vpn-check").body(), "VeskVPN: через VPN-сервер (127.0.0.2)\n");
  // A megabyte and a bit, checked byte for byte.
  const size_t size = 1024 * 1024 + 7;
  const RawAnswer bytes = client.get(backendPort(), "/vpn-only/bytes?n=" + std::to_string(size));
  EXPECT_EQ(bytes.status, 200);
  const std::string body = bytes.body();
  ASSERT_EQ(body.size(), size);
  for (size_t i = 0; i < body.size(); ++i) {
    // The expected pattern repeats every 251 bytes, which shares no factor with power-of-two
    // blocks: a lost or repeated block of 4096 shifts it by 4096 % 251 = 80 and shows at once. The
    // cast matters where char is signed, as values from 128 to 250 would otherwise compare as
    // negative.
    ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << "at " << i;
  }

  // The counter-check: the same request sent without the tunnel must be refused, otherwise the 200
  // above would prove little.
  const RawAnswer direct = rawExchange(backendPort(), get(backendPort(), "/vpn-only"));
  EXPECT_EQ(direct.status, 403);
  EXPECT_THAT(rawExchange(backendPort(), get(backendPort(), "/vpn-check")).body(), HasSubstr("напрямую"));
}

TEST_F(VlessTunnel, NothingPassesWithoutTheRightIdOrWithoutTrustingTheCertificate) {
  const VlessLink link = VlessLink::parse(newDeviceLink(), VlessReading::kXray);
  // Each case spoils one thing and keeps the other valid, so a refusal can be put down to that one
  // cause.
  const struct {
    const char* name;
    QString userId;
    QString certificate;
  } cases[] = {
      {"unknown id", QUuid::createUuid().toString(QUuid::WithoutBraces), certificate_},
      {"certificate not trusted", link.userId, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client starts normally even in these cases, because its SOCKS port is local. The refusal
    // shows only when a request is sent.
    V2rayClient client(link, c.userId, c.certificate);
    const RawAnswer answer = client.get(backendPort(), "/vpn-only");
    // Status 0 stands for no HTTP answer at all, unlike the 403 that the backend itself gives to a
    // direct request.
    EXPECT_EQ(answer.status, 0) << answer.text;
    EXPECT_THAT(answer.text, ::testing::Not(HasSubstr("VPN-сервер")));
  }
}

TEST_F(VlessTunnel, ADeviceCreatedLaterWorksAtOnceAndTheEarlierOneStill) {
  const VlessLink first = VlessLink::parse(newDeviceLink(), VlessReading::kXray);
  // Stays running through the whole test, so the last check uses a client configured before the
  // second device existed.
  V2rayClient firstClient(first, first.userId, certificate_);
  ASSERT_EQ(firstClient.get(backendPort(), "/vpn-only").status, 200);

  const VlessLink second = VlessLink::parse(newDeviceLink(), VlessReading::kXray);
  EXPECT_NE(second.userId, first.userId);
  EXPECT_EQ(second.port, first.port);  // the restarted server keeps its port
  V2rayClient secondClient(second, second.userId, certificate_);
  EXPECT_EQ(secondClient.get(backendPort(), "/vpn-only").body(), kVpnOnlyBody);
  // Asked again after the second device was added, since the restart must not drop the ids handed
  // out earlier.
  EXPECT_EQ(firstClient.get(backendPort(), "/vpn-only").body(), kVpnOnlyBody);
}

// --vless-security none: the same server over plain ws, for client cores that cannot be told to trust the
// test certificate. The link says so, and the server still checks the VLESS id.
TEST(VlessTunnelWithoutTls, PlainWsLinksLeadThroughTheServerAndOnlyWithTheRightId) {
  if (v2rayProgram().isEmpty()) GTEST_SKIP() << "v2ray is not installed";
  // Needs other options than the shared fixture, so it runs its own backend. That one has a fresh
  // database, which is why a fixed email address is enough here.
  DevBackendProcess backend({QStringLiteral("--vless-server"), QStringLiteral("--vless-security"), QStringLiteral("none")});
  ApiService api(backend.baseUrl());
  const json registered = runTask(api.register_(QStringLiteral("plain-ws@example.test"), QStringLiteral("correct horse"), std::nullopt));
  api.token = QString::fromStdString(registered.at("token").get<std::string>());
  api.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const std::optional<QString> text = runTask(api.createDevice());
  ASSERT_TRUE(text.has_value());
  const auto match = QRegularExpression(QStringLiteral(R"(^vless://[0-9a-f-]{36}@127\.0\.0\.1:(\d+)\?encryption=none)"
                                                       R"(&security=none&type=ws&path=%2Fvesk-ws#VeskVPN-dev$)"))
                         .match(*text);
  ASSERT_TRUE(match.hasMatch()) << text->toStdString();
  EXPECT_THAT(backend.output().toStdString(),
              HasSubstr("VLESS server on 127.0.0.1:" + match.captured(1).toStdString() + " (ws, no TLS)\n"));
  const VlessLink link = VlessLink::parse(*text, VlessReading::kXray);
  EXPECT_EQ(link.security, QStringLiteral("none"));
  const int backendPort = portOf(backend.baseUrl());

  // Without TLS there is no certificate to trust, so the path is left empty.
  V2rayClient client(link, link.userId, QString());
  const RawAnswer page = client.get(backendPort, "/vpn-only");
  EXPECT_EQ(page.status, 200) << page.text;
  EXPECT_THAT(page.head(), HasSubstr("\r\nX-Vesk-Seen-From: 127.0.0.2"));
  EXPECT_EQ(client.get(backendPort, "/vpn-check").body(), "VeskVPN: через VPN-сервер (127.0.0.2)\n");

  // The same link with a random id: with no TLS in the way, the id check alone has to stop this
  // client.
  V2rayClient stranger(link, QUuid::createUuid().toString(QUuid::WithoutBraces), QString());
  const RawAnswer refused = stranger.get(backendPort, "/vpn-only");
  EXPECT_EQ(refused.status, 0) << refused.text;
}

// There is no skip for a missing v2ray, because the options must be refused before it is needed.
TEST(VlessServerOptions, ContradictoryOptionsAreRefusedBeforeAnythingStarts) {
  const struct {
    QStringList options;
    const char* reason;
  } cases[] = {
      {{"--vless-security", "none"}, "need --vless-server"},
      {{"--vless-server", "--vless-security", "quic"}, "--vless-security takes tls or none, not quic"},
      {{"--vless-server", "--vless-security", "none", "--vless-cert-out", "/tmp/x.pem"}, "takes no --vless-cert-out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.join(u' ').toStdString());
    // Uses QProcess directly: DevBackendProcess would turn the early exit into an exception and
    // hide the exit code. A backend that accepted the options would keep running and fail the wait
    // below.
    QProcess process;
    process.start(QStringLiteral(VESK_DEV_BACKEND_PATH), QStringList(c.options) << QStringLiteral("--port") << QStringLiteral("0"));
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_THAT(process.readAllStandardError().toStdString(), HasSubstr(c.reason));
  }
}

// The backend's temporary folders go to a folder of the test's own for one scope.
class TemporaryFolderScope {
 public:
  // Child processes inherit this environment, so the scope must exist before the backend is
  // started. The old value is read in the initializers, before the body overwrites it.
  explicit TemporaryFolderScope(const QString& path)
      : previous_(qgetenv("TMPDIR")), had_(qEnvironmentVariableIsSet("TMPDIR")) {
    qputenv("TMPDIR", path.toLocal8Bit());
  }
  ~TemporaryFolderScope() {
    // qgetenv returns an empty array both for an unset and for an empty variable; this flag tells
    // them apart, so an unset one is removed again.
    if (had_)
      qputenv("TMPDIR", previous_);
    else
      qunsetenv("TMPDIR");
  }

 private:
  QByteArray previous_;
  bool had_;
};

mode_t modeOf(const QString& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link would be reported as one and not as the
  // file it points to.
  EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
  // Drops the file type and keeps the permission and special bits: a folder with 040700 gives
  // 0700.
  return info.st_mode & 07777;
}

// The VLESS server stops with the backend, however the backend ends; its key stays in a private folder that
// a normal end removes.
TEST(VlessServerLifetime, TheServerEndsWithTheBackend) {
  if (v2rayProgram().isEmpty()) GTEST_SKIP() << "v2ray is not installed";
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "backend killed" : "backend terminated");
    QTemporaryDir temporary;
    // The declaration order counts: at the end of a round the backend stops first, then TMPDIR is
    // restored, and the folder is deleted last.
    const TemporaryFolderScope scope(temporary.path());
    DevBackendProcess backend({QStringLiteral("--vless-server")});
    const auto match =
        QRegularExpression(QStringLiteral(R"(VLESS server on 127\.0\.0\.1:(\d+) )")).match(backend.output());
    ASSERT_TRUE(match.hasMatch()) << backend.output().toStdString();
    const int port = match.captured(1).toInt();
    ASSERT_TRUE(accepts(port));
    // The backend wrapper's own temporary folder lands here as well, so the name filter is needed
    // to find the single server folder.
    const QStringList folders =
        QDir(temporary.path()).entryList({QStringLiteral("vesk-vless-*")}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1) << folders.join(u' ').toStdString();
    const QString folder = temporary.filePath(folders.front());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/key.pem")), 0600u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/server.json")), 0600u);  // it lists the ids

    // SIGKILL cannot be caught, so the backend gets no chance to tidy up. The folder is therefore
    // checked only after a normal end; in this round it goes with the surrounding temporary
    // folder.
    if (killed) {
      ::kill(static_cast<pid_t>(backend.processId()), SIGKILL);
      backend.stop();  // collects it
    } else {
      EXPECT_EQ(backend.stop(), 0);
      EXPECT_FALSE(QFileInfo::exists(folder));
    }
    // The server may outlive the backend for a moment, so the port is polled for up to 20 s before
    // the final check.
    QDeadlineTimer deadline(20000);
    while (accepts(port) && !deadline.hasExpired()) QThread::msleep(20);
    EXPECT_FALSE(accepts(port));
  }
}

TEST(VlessServerLifetime, AV2rayThatCannotStartEndsTheBackendWithAReason) {
  // None of these cases needs a real v2ray, so there is no skip. They cover a path that does not
  // exist, a program that exits at once, and a bare name that is looked up on PATH.
  const struct {
    const char* program;
    const char* reason;
  } cases[] = {
      {"/nonexistent/v2ray", "/nonexistent/v2ray is not an executable file"},
      {"/bin/false", "/bin/false ended during its start (exit code 1)"},
      {"no-such-v2ray-program", "no-such-v2ray-program was not found on PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    try {
      // The constructor throws when the backend exits early and adds its standard error to the
      // message, which is how the reason reaches the check below.
      DevBackendProcess backend(
          {QStringLiteral("--vless-server"), QStringLiteral("--v2ray"), QString::fromUtf8(c.program)});
      // Reached only if the constructor did not throw.
      ADD_FAILURE() << "the backend came up";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
  }
}

}  // namespace
}  // namespace vesk
