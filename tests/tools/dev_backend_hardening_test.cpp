// The development backend's defences: sign-in limits, one-time authenticator codes, session lifetime,
// request size and Host checks, and owner-only files. The server runs in this process with a clock that
// the tests move; requests the app's client never makes go over plain sockets from loopback addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/foundation/app_error.h"
#include "app/services/api_service.h"
#include "tests/support/error_of.h"
#include "tests/support/run_task.h"
#include "tests/tools/dev_backend_in_process.h"
#include "tests/tools/raw_http_exchange.h"
#include "tools/dev_backend/private_file.h"
#include "tools/dev_backend/store.h"
#include "tools/dev_backend/totp.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::errorOf;
using ::testing::HasSubstr;
using testing::InProcessDevBackend;
using testing::RawAnswer;
using testing::rawExchange;
using testing::runTask;
using namespace std::chrono_literals;

const QString kTooManySignIns = QStringLiteral("Слишком много попыток входа. Попробуйте снова через минуту.");
const QString kCodeUsed = QStringLiteral("Этот код уже использован. Дождитесь следующего кода в приложении.");

std::string head(const std::string& method, const std::string& path, const std::string& headers) {
  return method + " " + path + " HTTP/1.1\r\n" + headers + "\r\n";
}

std::string hostHeader(int port) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

std::string jsonPost(int port, const std::string& path, const std::string& body) {
  return head("POST", path,
              hostHeader(port) + "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n") +
         body;
}

std::string loginBody(const std::string& email, const std::string& password) {
  return json{{"email", email}, {"password", password}}.dump();
}

QString errorText(const RawAnswer& answer) {
  const json body = json::parse(answer.body(), nullptr, false);
  return body.is_object() && body.contains("error") ? QString::fromStdString(body["error"].get<std::string>())
                                                    : QString();
}

// The process's file-creation mask for one scope: 0 lets any mode the code asks for through unchanged.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

mode_t modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
  return info.st_mode;
}

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

TEST(DevBackendSignInLimits, FailuresCountPerAccountAndPerAddressUntilTheWindowHasPassed) {
  dev::ServerOptions options;
  options.signInLimit = 3;
  InProcessDevBackend backend(options);
  backend.addAccount("anna@vesk.test", "anna-password");
  backend.addAccount("boris@vesk.test", "boris-password");
  const auto login = [&](const char* source, const std::string& email, const std::string& password) {
    return rawExchange(backend.port(),
                       jsonPost(backend.port(), "/api/auth/login", loginBody(email, password)), source);
  };

  // Three wrong passwords for one account, each from another address: the account is closed, those
  // addresses are not.
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    EXPECT_EQ(login(source, "anna@vesk.test", "guess").status, 401) << source;
  }
  const RawAnswer closedAccount = login("127.0.0.5", "ANNA@vesk.test", "anna-password");
  EXPECT_EQ(closedAccount.status, 429);
  EXPECT_EQ(errorText(closedAccount), kTooManySignIns);
  EXPECT_THAT(closedAccount.text, HasSubstr("Retry-After: 60\r\n"));
  EXPECT_EQ(login("127.0.0.2", "boris@vesk.test", "boris-password").status, 200);

  // The app's client raises the backend's text, which the sign-in screen shows as it is.
  ApiService api(backend.baseUrl());
  EXPECT_EQ(errorOf(api.login(QStringLiteral("anna@vesk.test"), QStringLiteral("anna-password"))),
            kTooManySignIns);

  // Three failures from one address, each for another account (known or not): that address is closed for
  // every account, others are not.
  for (const char* email : {"boris@vesk.test", "nobody@vesk.test", "someone@vesk.test"}) {
    EXPECT_EQ(login("127.0.0.6", email, "guess").status, 401) << email;
  }
  EXPECT_EQ(login("127.0.0.6", "boris@vesk.test", "boris-password").status, 429);
  EXPECT_EQ(login("127.0.0.7", "boris@vesk.test", "boris-password").status, 200);

  backend.advance(59s);
  EXPECT_EQ(login("127.0.0.6", "boris@vesk.test", "boris-password").status, 429);
  backend.advance(1s);
  EXPECT_EQ(login("127.0.0.5", "anna@vesk.test", "anna-password").status, 200);
  EXPECT_EQ(login("127.0.0.6", "boris@vesk.test", "boris-password").status, 200);
}

TEST(DevBackendSignInLimits, WrongAuthenticatorCodesCountToo) {
  dev::ServerOptions options;
  options.signInLimit = 2;
  InProcessDevBackend backend(options);
  const std::string secret = dev::generateTotpSecret();
  backend.addAccount("tanya@vesk.test", "tanya-password", secret);
  ApiService api(backend.baseUrl());
  const QString tempToken = QString::fromStdString(
      runTask(api.login("tanya@vesk.test", "tanya-password"))["tempToken"].get<std::string>());
  const QString code = QString::fromStdString(*dev::totpCode(secret, backend.nowMs() / 1000));
  const QString wrong =
      code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
  EXPECT_EQ(errorOf(api.verifyTotp(tempToken, wrong)), QStringLiteral("Неверный код"));
  EXPECT_EQ(errorOf(api.verifyTotp(tempToken, wrong)), QStringLiteral("Неверный код"));
  EXPECT_EQ(errorOf(api.verifyTotp(tempToken, code)), kTooManySignIns);
  backend.advance(60s);
  EXPECT_EQ(errorOf(api.verifyTotp(tempToken,
                                   QString::fromStdString(*dev::totpCode(secret, backend.nowMs() / 1000)))),
            QString());
}

TEST(DevBackendAuthenticatorCodes, EachCodeSignsInOnce) {
  InProcessDevBackend backend;
  const std::string secret = dev::generateTotpSecret();
  backend.addAccount("tanya@vesk.test", "tanya-password", secret);
  ApiService api(backend.baseUrl());
  const auto secondStep = [&] {
    const json first = runTask(api.login("tanya@vesk.test", "tanya-password"));
    EXPECT_EQ(first["needsTotp"], true);
    return QString::fromStdString(first["tempToken"].get<std::string>());
  };
  const auto codeAt = [&](std::chrono::seconds offset) {
    return QString::fromStdString(*dev::totpCode(secret, backend.nowMs() / 1000 + offset.count()));
  };

  const QString code = codeAt(0s);
  EXPECT_TRUE(runTask(api.verifyTotp(secondStep(), code))["token"].is_string());

  // Ten seconds on, the same code once more, and the step before it (still inside the drift allowance).
  backend.advance(10s);
  EXPECT_EQ(errorOf(api.verifyTotp(secondStep(), code)), kCodeUsed);
  EXPECT_EQ(errorOf(api.verifyTotp(secondStep(), codeAt(-30s))), kCodeUsed);

  // The next step's code works, once.
  backend.advance(30s);
  const QString next = codeAt(0s);
  EXPECT_TRUE(runTask(api.verifyTotp(secondStep(), next))["token"].is_string());
  EXPECT_EQ(errorOf(api.verifyTotp(secondStep(), next)), kCodeUsed);
}

TEST(DevBackendSessions, EndAfterTheirLifetime) {
  struct Case {
    std::optional<std::chrono::hours> configured;
    std::chrono::hours lifetime;
  } const cases[] = {{std::nullopt, 24h * 30}, {24h * 2, 24h * 2}};
  for (const Case& c : cases) {
    dev::ServerOptions options;
    if (c.configured) options.sessionLifetime = *c.configured;
    InProcessDevBackend backend(options);
    backend.addAccount("anna@vesk.test", "anna-password");
    ApiService api(backend.baseUrl());
    api.token = QString::fromStdString(
        runTask(api.login("anna@vesk.test", "anna-password"))["token"].get<std::string>());

    backend.advance(c.lifetime - 1s);
    EXPECT_TRUE(runTask(api.getMe()).has_value()) << c.lifetime.count();
    backend.advance(1s);
    EXPECT_EQ(runTask(api.getMe()), std::nullopt) << c.lifetime.count();
    EXPECT_EQ(errorOf(api.createCardPayment("7d")), QStringLiteral("Требуется авторизация"));
  }
}

TEST(DevBackendRequests, BodiesNeedAnAnnouncedLengthOfAtMost64KiB) {
  InProcessDevBackend backend;
  const int port = backend.port();
  std::string atLimit = loginBody("nobody@vesk.test", "guess");
  atLimit.resize(64 * 1024, ' ');
  const std::string loginHead =
      "POST /api/auth/login HTTP/1.1\r\n" + hostHeader(port) + "Content-Type: application/json\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } const cases[] = {
      {"64 KiB exactly", jsonPost(port, "/api/auth/login", atLimit), 401},
      // Refused on the announcement: the server does not wait for the body.
      {"one byte more", loginHead + "Content-Length: 65537\r\n\r\n", 413},
      {"ten megabytes", loginHead + "Content-Length: 10485760\r\n\r\n" + atLimit, 413},
      {"on a GET", head("GET", "/api/subscription/plans", hostHeader(port) + "Content-Length: 70000\r\n"),
       413},
      {"chunked", loginHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411},
      {"no length", loginHead + "\r\n{}", 411},
      {"a length that is not a number", loginHead + "Content-Length: 2x\r\n\r\n{}", 411},
  };
  for (const Case& c : cases) {
    const RawAnswer answer = rawExchange(port, c.request);
    EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.text.substr(0, 200);
    EXPECT_TRUE(answer.closed) << c.what;
  }
}

TEST(DevBackendRequests, TheHostHeaderMustNameTheBoundAddress) {
  InProcessDevBackend backend;
  const int port = backend.port();
  const std::string portText = std::to_string(port);
  struct Case {
    std::string hostHeaders;
    int status;
  } const cases[] = {
      {"Host: 127.0.0.1:" + portText + "\r\n", 200},
      // A page whose name was made to resolve to 127.0.0.1 (DNS rebinding) sends its own name.
      {"Host: rebound.example:" + portText + "\r\n", 421},
      {"Host: localhost:" + portText + "\r\n", 421},
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: 127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1) + "\r\n", 421},
      {"Host: 127.0.0.1:" + portText + "\r\nHost: rebound.example\r\n", 421},
      {"", 421},
  };
  // Each path with its answer once the request is let in: the JSON interface and a payment page.
  for (const auto& [path, admitted] :
       {std::pair{"/api/subscription/plans", 200}, std::pair{"/pay/00", 404}}) {
    for (const Case& c : cases) {
      const RawAnswer answer = rawExchange(port, head("GET", path, c.hostHeaders));
      EXPECT_EQ(answer.status, c.status == 200 ? admitted : c.status) << path << " with " << c.hostHeaders;
    }
  }
  // The app's own requests name the address they were sent to.
  EXPECT_EQ(runTask(ApiService(backend.baseUrl()).getPlans()).size(), 3u);
}

TEST(DevBackendFiles, TheDatabaseIsOwnerOnlyAndNeverReachedThroughALink) {
  QTemporaryDir dir;
  const UmaskScope noMask(0);
  const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
  const auto open = [](const QString& at) { dev::Store store(at.toStdString()); };

  open(path("fresh.sqlite"));
  EXPECT_EQ(modeOf(path("fresh.sqlite")) & 07777, 0600u);

  // A database left readable by others is closed to them.
  QFile(path("old.sqlite")).open(QIODevice::WriteOnly);
  QFile::setPermissions(path("old.sqlite"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  open(path("old.sqlite"));
  EXPECT_EQ(modeOf(path("old.sqlite")) & 07777, 0600u);

  // A link in the database's place, to an existing file or to none, is refused and nothing is written.
  QFile(path("victim")).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QFile::link(path("victim"), path("linked.sqlite")));
  EXPECT_THROW(open(path("linked.sqlite")), std::runtime_error);
  EXPECT_EQ(QFileInfo(path("victim")).size(), 0);
  ASSERT_TRUE(QFile::link(path("elsewhere"), path("dangling.sqlite")));
  EXPECT_THROW(open(path("dangling.sqlite")), std::runtime_error);
  EXPECT_FALSE(QFileInfo::exists(path("elsewhere")));
}

TEST(DevBackendFiles, PrivateFilesAreWrittenWholeOwnerOnlyAndNotThroughLinks) {
  QTemporaryDir dir;
  const UmaskScope noMask(0);
  const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
  QFile(path("victim")).open(QIODevice::WriteOnly);

  // An earlier file readable by others, and a link where a fixed temporary name would be.
  {
    QFile old(path("seed.json"));
    old.open(QIODevice::WriteOnly);
    old.write("old");
  }
  QFile::setPermissions(path("seed.json"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  ASSERT_TRUE(QFile::link(path("victim"), path("seed.json.tmp")));
  dev::writePrivateFile(path("seed.json").toStdString(), "{\"new\": true}\n");
  EXPECT_EQ(contentOf(path("seed.json")), "{\"new\": true}\n");
  EXPECT_EQ(modeOf(path("seed.json")) & 07777, 0600u);

  // A link at the path itself is replaced, not written through.
  ASSERT_TRUE(QFile::link(path("victim"), path("port")));
  dev::writePrivateFile(path("port").toStdString(), "3002\n");
  EXPECT_TRUE(S_ISREG(modeOf(path("port"))));
  EXPECT_EQ(modeOf(path("port")) & 07777, 0600u);
  EXPECT_EQ(contentOf(path("port")), "3002\n");

  EXPECT_EQ(QFileInfo(path("victim")).size(), 0);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{QStringLiteral("port"), QStringLiteral("seed.json"), QStringLiteral("seed.json.tmp"),
                         QStringLiteral("victim")}));
}

}  // namespace
}  // namespace vesk
