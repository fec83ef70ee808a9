#include "app/services/vpn_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/foundation/app_error.h"
#include "app/services/diagnostic_log.h"
#include "app/services/proxy_cores.h"
#include "app/services/server_resolver.h"
#include "app/services/singbox_config.h"
#include "engine/method_channel.h"
#include "engine/missing_plugin_error.h"
#include "engine/queued_messenger.h"
#include "tests/app/services/vpn_service_environment.h"
#include "tests/support/dns/loopback_dns_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::DnsReply;
using testing::LoopbackDnsServer;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::runTask;
using testing::vpnEnvironment;

constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

QString q(const char* text) { return QString::fromUtf8(text); }
std::string s(const QString& text) { return text.toStdString(); }

QString link(const char* host, const char* query) {
  return QStringLiteral("vless://%1@%2:443?%3#node").arg(q(kUuid), q(host), q(query));
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permission bits of a file as the system keeps them; -1 when it does not exist.
int fileMode(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return int(info.st_mode & 07777);
}

// What the fake host saw of one call, decoded on its own side of the messenger.
struct SeenCall {
  std::string method;
  EncodableValue arguments;
  bool configFileExisted = false;
  bool singboxLogExisted = false;
  QByteArray configText;
};

// The system resolver a test must never reach for an address literal; shared with its threads.
struct LookupRecorder {
  std::mutex mutex;
  std::vector<QString> names;
};

class VpnServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tempDir_.isValid());
    ASSERT_TRUE(programDir_.isValid());
    VpnService::setMessenger(&messenger_);
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      SeenCall seen;
      seen.method = call.methodName();
      seen.arguments = call.arguments();
      if (const auto* path = call.arguments().find("configPath")) {
        const QString configPath = QString::fromStdString(*path->getIf<std::string>());
        seen.configFileExisted = QFileInfo::exists(configPath);
        seen.configText = readFile(configPath);
      }
      seen.singboxLogExisted = QFileInfo::exists(singboxLogPath());
      calls_.push_back(std::move(seen));
      answer_(call, *result);
    });

    // Every outside endpoint of the resolver points at loopback; address literals must need none of them.
    settings_.googleDnsOrigin = QString::fromStdString(doh_.baseUrl());
    settings_.cloudflareDnsOrigin = QString::fromStdString(doh_.baseUrl());
    settings_.udpResolvers = {QHostAddress(QStringLiteral("127.0.0.1"))};
    settings_.udpPort = dns_.port();
    settings_.systemLookupLimit = 2s;
    settings_.dnsOverHttpsLimit = 2s;
    settings_.udpLimit = 200ms;
    settings_.systemLookup = [lookups = lookups_](const QString& name, LookupFamily) -> QList<QHostAddress> {
      std::lock_guard lock(lookups->mutex);
      lookups->names.push_back(name);
      return {};
    };
    settings_.listInterfaces = [this] { return interfaces_; };

    VpnService::setEnvironment(vpnEnvironment(tempDir_.path(), programDir_.path(), &settings_));
  }

  void TearDown() override {
    VpnService::setMessenger(nullptr);
    VpnService::setEnvironment(VpnService::Environment::production());
  }

  void installSingBox() { testing::installSingBox(programDir_.path()); }

  QString tempPath(const char* name) const { return tempDir_.path() + u'/' + QLatin1String(name); }
  QString singboxLogPath() const { return tempPath(VpnService::kSingboxLogFile); }

  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const SeenCall& call : calls_) names.push_back(call.method);
    return names;
  }

  std::vector<QString> systemLookups() {
    std::lock_guard lock(lookups_->mutex);
    return lookups_->names;
  }

  static std::string text(const EncodableValue& map, const char* key) {
    const EncodableValue* value = map.find(key);
    return value && value->is<std::string>() ? *value->getIf<std::string>() : std::string("<absent>");
  }

  QTemporaryDir tempDir_;
  QTemporaryDir programDir_;
  QueuedMessenger messenger_;
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  std::vector<SeenCall> calls_;
  std::function<void(const MethodCall&, MethodResult&)> answer_ = [](const MethodCall& call, MethodResult& result) {
    if (call.methodName() == "startVpn") {
      result.Success(EncodableMap{{"connected", true}});
    } else {
      result.Success("ready");
    }
  };
  std::shared_ptr<LookupRecorder> lookups_ = std::make_shared<LookupRecorder>();
  LoopbackHttpServer doh_{[](const RecordedRequest&) { return CannedResponse{503, "Busy", {}, "", 0ms}; }};
  LoopbackDnsServer dns_{"127.0.0.1", 0, [](const QByteArray&) { return std::vector<DnsReply>{}; }};
  QList<QList<QHostAddress>> interfaces_;
  ResolverSettings settings_;
};

// --- start: the request, the files, the backends ---

TEST_F(VpnServiceTest, XrayStartWritesOwnerOnlyDocumentAndSendsTheRequest) {
  interfaces_ = {{QHostAddress(QStringLiteral("169.254.10.20"))}, {QHostAddress(QStringLiteral("192.168.1.50"))}};
  // An earlier, world-readable document is replaced, not reused.
  const QString configPath = tempPath(VpnService::kXrayConfigFile);
  {
    QFile stale(configPath);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  }
  installSingBox();  // xhttp runs only on Xray, whatever lies in bin

  const VpnStartResult result = runTask(VpnService::startVpn(link("203.0.113.7", "type=xhttp&security=none")));

  EXPECT_TRUE(result.connected());
  EXPECT_EQ(result.error(), QString());
  ASSERT_EQ(methods(), std::vector<std::string>{"startVpn"});
  const SeenCall& call = calls_[0];
  const EncodableValue& request = call.arguments;
  EXPECT_EQ(text(request, "configPath"), s(configPath));
  EXPECT_EQ(text(request, "vpnServerIpv4"), "203.0.113.7");
  EXPECT_EQ(*request.find("vpnServerIpv4List"), EncodableValue(EncodableList{"203.0.113.7"}));
  EXPECT_EQ(*request.find("systemMixedPort"), EncodableValue(7890));
  EXPECT_EQ(*request.find("applySystemProxy"), EncodableValue(false));
  EXPECT_EQ(text(request, "windowsVpnBackend"), "xray");
  EXPECT_EQ(text(request, "socksHost"), "192.168.1.50");
  EXPECT_EQ(request.find("singboxLogPath"), nullptr);
  EXPECT_EQ(request.getIf<EncodableMap>()->size(), 9u);

  const std::string user = text(request, "socksUser");
  const std::string pass = text(request, "socksPass");
  for (const std::string& secret : {user, pass}) {
    EXPECT_THAT(secret, ::testing::MatchesRegex("[A-Za-z0-9]{16}"));
  }
  EXPECT_NE(user, pass);

  // The document the host was pointed at existed when it was called, carries the same listener and
  // credentials, and no one but the owner can read it.
  EXPECT_TRUE(call.configFileExisted);
  const auto document = nlohmann::json::parse(call.configText.toStdString());
  const auto& inbound = document["inbounds"][0];
  EXPECT_EQ(inbound["listen"], "192.168.1.50");
  EXPECT_EQ(inbound["settings"]["accounts"][0]["user"], user);
  EXPECT_EQ(inbound["settings"]["accounts"][0]["pass"], pass);
  EXPECT_EQ(document["outbounds"][0]["settings"]["vnext"][0]["address"], "203.0.113.7");
  EXPECT_EQ(fileMode(configPath), 0600);
  EXPECT_FALSE(QFileInfo::exists(tempPath(VpnService::kSingboxConfigFile)));

  // An address literal needs no lookup of any kind.
  EXPECT_TRUE(systemLookups().empty());
  EXPECT_TRUE(doh_.requests().empty());
  EXPECT_TRUE(dns_.queries().empty());

  // The password never reaches the log.
  for (const QString& line : DiagnosticLog::lines()) EXPECT_FALSE(line.contains(QString::fromStdString(pass)));
  EXPECT_TRUE(DiagnosticLog::lines().last().endsWith(u"vpn.windows: got 1 IPv4 for bypass routes"));
}

TEST_F(VpnServiceTest, EveryXrayStartDrawsFreshCredentials) {
  const QString subscription = link("203.0.113.7", "type=tcp&security=none");  // no sing-box in bin
  runTask(VpnService::startVpn(subscription));
  runTask(VpnService::startVpn(subscription));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_NE(text(calls_[0].arguments, "socksUser"), text(calls_[1].arguments, "socksUser"));
  EXPECT_NE(text(calls_[0].arguments, "socksPass"), text(calls_[1].arguments, "socksPass"));
  // Without a LAN address the listener stays on loopback.
  EXPECT_EQ(text(calls_[1].arguments, "socksHost"), "127.0.0.1");
  EXPECT_EQ(text(calls_[1].arguments, "windowsVpnBackend"), "xray");
}

TEST_F(VpnServiceTest, SingBoxStartDeletesTheOldOutputFileFirst) {
  installSingBox();
  {
    QFile old(singboxLogPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("output of an earlier run");
  }
  // A subscription document served from loopback, holding a link with an address literal.
  LoopbackHttpServer subscriptionServer([](const RecordedRequest&) {
    return CannedResponse{200, "OK", {{"Content-Type", "text/plain"}},
                          link("127.0.0.9", "type=ws&security=none&path=%2Fws&address=203.0.113.8").toStdString(),
                          0ms};
  });
  const QString subscription = QString::fromStdString(subscriptionServer.baseUrl() + "/sub/abc");

  const VpnStartResult result = runTask(VpnService::startVpn(subscription));

  EXPECT_TRUE(result.connected());
  ASSERT_EQ(calls_.size(), 1u);
  const SeenCall& call = calls_[0];
  EXPECT_FALSE(call.singboxLogExisted);
  EXPECT_EQ(text(call.arguments, "windowsVpnBackend"), "singbox");
  EXPECT_EQ(text(call.arguments, "configPath"), s(tempPath(VpnService::kSingboxConfigFile)));
  EXPECT_EQ(text(call.arguments, "singboxLogPath"), s(singboxLogPath()));
  EXPECT_EQ(text(call.arguments, "vpnServerIpv4"), "203.0.113.8");
  for (const char* key : {"socksHost", "socksUser", "socksPass"}) {
    EXPECT_EQ(call.arguments.find(key), nullptr) << key;
  }
  const auto document = nlohmann::json::parse(call.configText.toStdString());
  EXPECT_EQ(document["inbounds"][0]["type"], "tun");
  EXPECT_NE(call.configText.indexOf("203.0.113.8"), -1);
  EXPECT_EQ(fileMode(tempPath(VpnService::kSingboxConfigFile)), 0600);
  // Resolution, the backend choice and the document each obtain the link on their own.
  EXPECT_EQ(subscriptionServer.requests().size(), 3u);
  for (const QString& line : DiagnosticLog::lines()) EXPECT_FALSE(line.contains(u"/sub/abc"));
}

TEST_F(VpnServiceTest, UnresolvableServerEndsBeforeAnyFileOrCall) {
  DiagnosticLog::add(QStringLiteral("test: marker"));
  const VpnStartResult result = runTask(VpnService::startVpn(link("vpn.example.invalid", "security=none")));

  EXPECT_FALSE(result.connected());
  EXPECT_EQ(result.error(), q("Не удалось получить IPv4 сервера VPN (нужен для маршрутов Windows). "
                               "Проверьте сеть и ссылку подписки."));
  EXPECT_EQ(result.values.size(), 2u);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(QDir(tempDir_.path()).isEmpty());
  // The whole chain was tried, on loopback only.
  EXPECT_FALSE(systemLookups().empty());
  EXPECT_FALSE(doh_.requests().empty());
  const QStringList lines = DiagnosticLog::lines();
  EXPECT_TRUE(lines.last().endsWith(
      u"vpn.windows: resolveAllVlessServerIpv4s empty (check DNS / subscription host)"));
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(u"test: marker"));
}

TEST_F(VpnServiceTest, BuilderAndFileFailuresReachTheCaller) {
  EXPECT_THROW(runTask(VpnService::startVpn(link("203.0.113.7", "sni=%zz"))), AppError);

  // A temporary folder that does not exist cannot take the document.
  VpnService::Environment env = VpnService::Environment::production();
  env.tempDir = [path = tempDir_.path() + QStringLiteral("/missing")] { return path; };
  env.resolveServerIpv4s = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{"203.0.113.7"}; };
  env.lanIpv4ForSocks = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  env.programDir = programDir_.path();
  VpnService::setEnvironment(env);
  EXPECT_THROW(runTask(VpnService::startVpn(link("203.0.113.7", "security=none"))), AppError);
  EXPECT_TRUE(calls_.empty());
}

// --- start: what the host answers ---

TEST_F(VpnServiceTest, ChannelErrorsAndTimeOutsBecomeFailedResults) {
  const QString subscription = link("203.0.113.7", "security=none");
  answer_ = [](const MethodCall&, MethodResult& result) { result.Error("INVALID_ARGS", "configPath required"); };
  VpnStartResult result = runTask(VpnService::startVpn(subscription));
  EXPECT_FALSE(result.connected());
  EXPECT_EQ(result.error(), q("configPath required"));

  answer_ = [](const MethodCall&, MethodResult& result) { result.Error("HOST_BUSY"); };
  EXPECT_EQ(runTask(VpnService::startVpn(subscription)).error(), q("HOST_BUSY"));

  VpnService::Environment env = VpnService::Environment::production();
  env.tempDir = [path = tempDir_.path()] { return path; };
  env.resolveServerIpv4s = [](QString) -> QCoro::Task<QStringList> {
    throw TimeoutError(QStringLiteral("lookup"));
    co_return QStringList{};
  };
  VpnService::setEnvironment(env);
  result = runTask(VpnService::startVpn(subscription));
  EXPECT_FALSE(result.connected());
  EXPECT_EQ(result.error(), q("Таймаут подключения VPN. Попробуйте снова."));
}

TEST_F(VpnServiceTest, HostErrorCodeArrivesAsItsMessage) {
  answer_ = [](const MethodCall&, MethodResult& result) {
    result.Success(EncodableMap{{"connected", false},
                                {"vpnErrorCode", "sing_box_exited"},
                                {"vpnErrorDetail", "exit=1"},
                                {"extra", 5}});
  };
  const VpnStartResult result = runTask(VpnService::startVpn(link("203.0.113.7", "security=none")));
  EXPECT_FALSE(result.connected());
  EXPECT_EQ(result.error(), VpnService::_windowsVpnErrorFromNative(q("sing_box_exited"), q("exit=1")));
  EXPECT_TRUE(result.error().endsWith(u"Код выхода:  (exit=1)"));
  EXPECT_EQ(result.values.count("vpnErrorCode"), 0u);
  EXPECT_EQ(result.values.count("vpnErrorDetail"), 0u);
  EXPECT_EQ(result.values.at("extra"), EncodableValue(5));
}

// --- the core documents hold the credentials: a start that went nowhere leaves none behind ---

TEST_F(VpnServiceTest, StartThatDoesNotConnectRemovesTheDocumentItWrote) {
  installSingBox();
  struct Case {
    const char* name;
    const char* query;  // xhttp runs on Xray, ws on sing-box
    const char* document;
    std::function<void(const MethodCall&, MethodResult&)> answer;
    bool raises;
  };
  const std::vector<Case> cases{
      {"refused on Xray", "type=xhttp&security=none", VpnService::kXrayConfigFile,
       [](const MethodCall&, MethodResult& r) {
         r.Success(EncodableMap{{"connected", false}, {"error", "no"}});
       },
       false},
      {"error code on sing-box", "type=ws&security=none", VpnService::kSingboxConfigFile,
       [](const MethodCall&, MethodResult& r) {
         r.Success(EncodableMap{{"connected", false}, {"vpnErrorCode", "sing_box_exited"}});
       },
       false},
      {"no answer", "type=xhttp&security=none", VpnService::kXrayConfigFile,
       [](const MethodCall&, MethodResult& r) { r.Success(); }, false},
      {"channel error", "type=xhttp&security=none", VpnService::kXrayConfigFile,
       [](const MethodCall&, MethodResult& r) { r.Error("HOST_BUSY"); }, false},
      {"answer of another kind", "type=ws&security=none", VpnService::kSingboxConfigFile,
       [](const MethodCall&, MethodResult& r) { r.Success("connected"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    answer_ = c.answer;
    const QString subscription = link("203.0.113.7", c.query);
    if (c.raises) {
      EXPECT_THROW(runTask(VpnService::startVpn(subscription)), AppError);
    } else {
      EXPECT_FALSE(runTask(VpnService::startVpn(subscription)).connected());
    }
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_TRUE(calls_[0].configFileExisted);
    EXPECT_EQ(text(calls_[0].arguments, "configPath"), s(tempPath(c.document)));
    EXPECT_FALSE(QFileInfo::exists(tempPath(VpnService::kXrayConfigFile)));
    EXPECT_FALSE(QFileInfo::exists(tempPath(VpnService::kSingboxConfigFile)));
  }

  // A start that connected keeps its document for the cores; the stop removes it.
  answer_ = [](const MethodCall&, MethodResult& r) { r.Success(EncodableMap{{"connected", true}}); };
  ASSERT_TRUE(runTask(VpnService::startVpn(link("203.0.113.7", "type=xhttp&security=none"))).connected());
  EXPECT_TRUE(QFileInfo::exists(tempPath(VpnService::kXrayConfigFile)));
}

TEST_F(VpnServiceTest, StopRemovesBothDocumentsWhateverTheHostAnswers) {
  const auto plant = [this] {
    for (const char* name : {VpnService::kXrayConfigFile, VpnService::kSingboxConfigFile}) {
      QFile file(tempPath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("{\"secret\": true}");
    }
  };
  const auto gone = [this] {
    return !QFileInfo::exists(tempPath(VpnService::kXrayConfigFile)) &&
           !QFileInfo::exists(tempPath(VpnService::kSingboxConfigFile));
  };
  plant();
  runTask(VpnService::stopVpn());
  EXPECT_TRUE(gone());

  plant();
  answer_ = [](const MethodCall&, MethodResult& result) { result.Error("STOP_FAILED"); };
  runTask(VpnService::stopVpn());
  EXPECT_TRUE(gone());

  plant();
  VpnService::setMessenger(nullptr);
  EXPECT_THROW(runTask(VpnService::stopVpn()), MissingPluginError);
  EXPECT_TRUE(gone());
  // Nothing to remove is not a failure.
  EXPECT_NO_THROW(VpnService::removeConfigFiles());
}

TEST_F(VpnServiceTest, WithoutAHostTheStartFailsAsUnimplemented) {
  VpnService::setMessenger(nullptr);
  EXPECT_THROW(runTask(VpnService::startVpn(link("203.0.113.7", "security=none"))), MissingPluginError);
}

// --- the start answer and its messages ---

struct CodeCase {
  const char* code;
  std::optional<const char*> detail;
  const char* message;
};

class WindowsVpnErrorTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(WindowsVpnErrorTest, MapsCodeAndDetail) {
  const CodeCase& c = GetParam();
  const std::optional<QString> detail = c.detail ? std::optional<QString>(q(*c.detail)) : std::nullopt;
  EXPECT_EQ(VpnService::_windowsVpnErrorFromNative(q(c.code), detail), q(c.message));
}

const char kRouteFallback[] =
    "Маршруты VPN не применились. Запустите от имени администратора; проверьте wintun.dll и tun2socks.exe в "
    "папке bin.";

INSTANTIATE_TEST_SUITE_P(
    Codes, WindowsVpnErrorTest,
    ::testing::Values(
        CodeCase{"invalid_args", std::nullopt, "Внутренняя ошибка параметров VPN."},
        CodeCase{"journal_write_failed", std::nullopt,
                 "Не удалось записать журнал изменений сети (%ProgramData%\\VeskVPN), поэтому подключение отменено "
                 "и сеть осталась как была. Проверьте, что диск не заполнен и папка доступна для записи."},
        CodeCase{"elevation_required", std::nullopt,
                 "Без службы VeskVPN Tunnel подключение возможно только с правами администратора. Установите VeskVPN "
                 "программой установки (она ставит службу) или запустите приложение от имени администратора."},
        CodeCase{"tunnel_in_use", std::nullopt,
                 "VPN на этом компьютере уже подключён из другого окна VeskVPN (другой пользователь Windows). "
                 "Отключите его там и попробуйте снова."},
        CodeCase{"tunnel_service_unavailable", std::nullopt,
                 "Служба VeskVPN Tunnel не отвечает. Перезапустите компьютер или переустановите VeskVPN; без службы "
                 "подключение возможно только при запуске от имени администратора."},
        CodeCase{"core_document_refused", "inbound listens on 0.0.0.0",
                 "Конфигурация подключения отклонена: она не похожа на ту, что строит VeskVPN. "
                 "(inbound listens on 0.0.0.0)"},
        CodeCase{"no_ipv4_gateway", std::nullopt,
                 "Не найден IPv4 шлюз для интернета. Проверьте Wi\u2011Fi или Ethernet."},
        CodeCase{"tun_interface_not_up", std::nullopt,
                 "Адаптер Wintun не перешёл в состояние «подключён». Положите wintun.dll в папку bin рядом с "
                 "tun2socks.exe (архив с https://www.wintun.net/ — файл amd64/wintun.dll), запускайте "
                 "приложение от имени администратора. Проверьте, что антивирус не блокирует tun2socks.exe."},
        CodeCase{"sing_box_exe_missing", std::nullopt,
                 "Не найден sing-box.exe в папке bin рядом с приложением. Запустите из папки app скрипт "
                 "scripts\\prepare-xray-windows.ps1 (он также скачивает sing-box), затем пересоберите проект."},
        CodeCase{"wintun_dll_missing", std::nullopt,
                 "Нет wintun.dll в папке bin (нужен и sing-box, и tun2socks). Запустите "
                 "scripts\\prepare-xray-windows.ps1 или скопируйте wintun.dll с https://www.wintun.net/ (amd64) "
                 "в bin рядом с sing-box.exe."},
        CodeCase{"sing_box_exited", "exit=1",
                 "sing-box сразу завершился (часто из\u2011за ошибки в конфиге или прав). Запуск от "
                 "администратора; проверьте подписку и bin\\wintun.dll. Код выхода:  (exit=1)"},
        CodeCase{"sing_box_exited", std::nullopt,
                 "sing-box сразу завершился (часто из\u2011за ошибки в конфиге или прав). Запуск от "
                 "администратора; проверьте подписку и bin\\wintun.dll. Код выхода: "},
        CodeCase{"sing_box_start_failed", std::nullopt,
                 "Не удалось запустить sing-box. Запуск от имени администратора; проверьте конфиг и wintun.dll "
                 "в bin."},
        CodeCase{"tun_resolve_failed", std::nullopt, "Не удалось найти сетевой адаптер VeskVPN / Wintun."},
        CodeCase{"ipv4_default_route_failed", "create_forward_err=5",
                 "Не удалось задать маршрут по умолчанию через VPN-туннель. (create_forward_err=5)"},
        CodeCase{"ipv4_default_route_failed", "",
                 "Не удалось задать маршрут по умолчанию через VPN-туннель."},
        CodeCase{"ipv6_guard_failed", "create_forward_err=1168",
                 "Не удалось закрыть IPv6 мимо VPN: адаптер VeskVPN не принимает маршруты IPv6. Подключение "
                 "отменено, чтобы трафик не ушёл мимо туннеля. Включите IPv6 для адаптера или отключите «Защита "
                 "от утечек» в настройках. (create_forward_err=1168)"},
        CodeCase{"singbox_bypass_route_failed", std::nullopt,
                 "Не удалось добавить маршруты обхода к серверу VPN (нужны права администратора)."},
        CodeCase{"platform_unsupported", std::nullopt, "Подключение на этой системе пока не поддерживается."},
        CodeCase{"cancelled", std::nullopt, "The VPN start was cancelled."},
        CodeCase{"vpn_route_unknown", "netsh failed", "Маршруты VPN не применились. Запустите от имени "
                                                      "администратора; проверьте wintun.dll и tun2socks.exe в "
                                                      "папке bin. (netsh failed)"},
        CodeCase{"TUN_RESOLVE_FAILED", std::nullopt, kRouteFallback}));

TEST(MapStartVpnResult, ConsumesTheCodeKeys) {
  const VpnStartResult result = VpnService::_mapStartVpnResult(
      EncodableMap{{"connected", false}, {"vpnErrorCode", "tun_resolve_failed"}});
  EXPECT_EQ(result.values, (std::map<std::string, EncodableValue>{
                               {"connected", false},
                               {"error", "Не удалось найти сетевой адаптер VeskVPN / Wintun."}}));
}

TEST(MapStartVpnResult, CodeOverridesAnErrorTextAndIgnoresADetailOfAnotherKind) {
  const VpnStartResult result = VpnService::_mapStartVpnResult(EncodableMap{
      {"connected", false}, {"vpnErrorCode", "invalid_args"}, {"vpnErrorDetail", 5}, {"error", "host text"}});
  EXPECT_EQ(result.error(), q("Внутренняя ошибка параметров VPN."));
  EXPECT_EQ(result.values.size(), 2u);
}

TEST(MapStartVpnResult, EmptyCodeLeavesTheAnswerAsItIs) {
  const EncodableMap answer{{"connected", false}, {"vpnErrorCode", ""}, {"error", "No active network interface."}};
  const VpnStartResult result = VpnService::_mapStartVpnResult(answer);
  EXPECT_EQ(result.error(), q("No active network interface."));
  EXPECT_EQ(result.values.at("vpnErrorCode"), EncodableValue(""));
  EXPECT_EQ(result.values.size(), 3u);
}

TEST(MapStartVpnResult, ErrorBytesAreDecoded) {
  const QByteArray russian = QStringLiteral(u"Ошибка запуска").toUtf8();
  const EncodableBytes utf8(russian.begin(), russian.end());
  EXPECT_EQ(VpnService::_mapStartVpnResult(EncodableMap{{"connected", false}, {"error", utf8}}).error(),
            q("Ошибка запуска"));

  const EncodableBytes latin1{'c', 'a', 'f', 0xE9, ' ', 0xFF};  // not UTF-8
  EXPECT_EQ(VpnService::_mapStartVpnResult(EncodableMap{{"connected", false}, {"error", latin1}}).error(),
            QStringLiteral(u"caf\u00E9 \u00FF"));
}

TEST(MapStartVpnResult, AbsentAnswerIsUnknownAndOddAnswersFail) {
  const VpnStartResult unknown = VpnService::_mapStartVpnResult(EncodableValue());
  EXPECT_FALSE(unknown.connected());
  EXPECT_EQ(unknown.error(), q("Unknown"));

  EXPECT_THROW(VpnService::_mapStartVpnResult(EncodableValue(true)), AppError);
  EXPECT_THROW(VpnService::_mapStartVpnResult(EncodableMap{{1, "x"}, {"connected", true}}), AppError);

  // "connected" is only true when the host says exactly that.
  EXPECT_FALSE(VpnService::_mapStartVpnResult(EncodableMap{{"connected", 1}}).connected());
  EXPECT_TRUE(VpnService::_mapStartVpnResult(EncodableMap{{"connected", true}}).connected());
}

// --- counters ---

TEST(TrafficStatsFromAnswer, ReadsEachKindOfNumber) {
  const EncodableValue answer(EncodableMap{{"rxBytes", 12.9},
                                           {"txBytes", std::int64_t{5'000'000'000}},
                                           {"rxPackets", std::int32_t{7}}});
  EXPECT_EQ(VpnService::_trafficStatsFromAnswer(answer), (VpnTrafficStats{12, 5'000'000'000, 7, 0}));

  EXPECT_EQ(VpnService::_trafficStatsFromAnswer(
                EncodableMap{{"rxBytes", -3.7}, {"txBytes", "12"}, {"rxPackets", true}, {"txPackets", 1e30}}),
            (VpnTrafficStats{-3, 0, 0, std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(VpnService::_trafficStatsFromAnswer(EncodableMap{{"rxBytes", std::nan("")}, {"txBytes", 4}}),
            kNoTrafficStats);
  EXPECT_EQ(VpnService::_trafficStatsFromAnswer(EncodableList{1, 2, 3, 4}), kNoTrafficStats);
}

TEST_F(VpnServiceTest, CountersOverTheChannel) {
  answer_ = [](const MethodCall&, MethodResult& result) {
    result.Success(EncodableMap{{"rxBytes", 12.9}, {"txBytes", std::int64_t{2}}, {"rxPackets", std::int64_t{3}}});
  };
  EXPECT_EQ(runTask(VpnService::getTrafficStats()), (VpnTrafficStats{12, 2, 3, 0}));
  EXPECT_EQ(methods(), std::vector<std::string>{"getVpnTrafficStats"});

  answer_ = [](const MethodCall&, MethodResult& result) { result.Error("BROKEN", "no counters"); };
  EXPECT_EQ(runTask(VpnService::getTrafficStats()), kNoTrafficStats);

  answer_ = [](const MethodCall&, MethodResult& result) { result.NotImplemented(); };
  EXPECT_EQ(runTask(VpnService::getTrafficStats()), kNoTrafficStats);
}

// The host's report of a tunnel that ended while connected: the counters' answer with "connected": false.
EncodableMap lostAnswer(EncodableValue code, EncodableValue detail) {
  return EncodableMap{{"rxBytes", std::int64_t{0}},  {"txBytes", std::int64_t{0}}, {"rxPackets", std::int64_t{0}},
                      {"txPackets", std::int64_t{0}}, {"connected", false},         {"vpnErrorCode", std::move(code)},
                      {"vpnErrorDetail", std::move(detail)}};
}

TEST(TrafficReadingFromAnswer, ReportsALostTunnelOnlyForConnectedFalse) {
  const QString generic = QStringLiteral("Соединение прервано.");
  struct Case {
    const char* name;
    EncodableValue answer;
    std::optional<QString> lost;
  };
  const std::vector<Case> cases{
      {"ordinary answer", EncodableMap{{"rxBytes", std::int64_t{5}}}, std::nullopt},
      {"connected true", EncodableMap{{"rxBytes", std::int64_t{5}}, {"connected", true}}, std::nullopt},
      {"connected as text", EncodableMap{{"connected", "false"}, {"vpnErrorCode", "core_exited"}}, std::nullopt},
      {"not a map", EncodableList{false}, std::nullopt},
      {"xray", lostAnswer("core_exited", "xray exit=1"),
       QStringLiteral("Соединение прервано: xray завершился (код выхода 1).")},
      {"sing-box, an NTSTATUS", lostAnswer("core_exited", "sing-box exit=3221225477"),
       QStringLiteral("Соединение прервано: sing-box завершился (код выхода 3221225477).")},
      {"tun2socks", lostAnswer("core_exited", "tun2socks exit=0"),
       QStringLiteral("Соединение прервано: tun2socks завершился (код выхода 0).")},
      // Anything but the exact form is shown without the detail's bytes.
      {"unknown core", lostAnswer("core_exited", "evil.exe exit=1"), generic},
      {"trailing text", lostAnswer("core_exited", "xray exit=1 <b>"), generic},
      {"negative code", lostAnswer("core_exited", "xray exit=-1"), generic},
      {"non-ASCII digits", lostAnswer("core_exited", "xray exit=\xd9\xa1"), generic},
      {"detail of another kind", lostAnswer("core_exited", std::int64_t{1}), generic},
      {"other code", lostAnswer("tun_resolve_failed", "xray exit=1"), generic},
      {"no code", EncodableMap{{"connected", false}}, generic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VpnTrafficReading reading = VpnService::_trafficReadingFromAnswer(c.answer);
    EXPECT_EQ(reading.connectionLost, c.lost);
    if (c.lost) EXPECT_EQ(reading.stats, kNoTrafficStats);
  }
  EXPECT_EQ(VpnService::_trafficReadingFromAnswer(EncodableMap{{"rxBytes", std::int64_t{5}}}).stats.rxBytes, 5);
}

TEST_F(VpnServiceTest, LostTunnelOverTheChannelAndCountersStayAsBefore) {
  answer_ = [](const MethodCall&, MethodResult& result) { result.Success(lostAnswer("core_exited", "xray exit=2")); };
  const VpnTrafficReading reading = runTask(VpnService::readTraffic());
  EXPECT_EQ(reading.connectionLost, QStringLiteral("Соединение прервано: xray завершился (код выхода 2)."));
  EXPECT_EQ(runTask(VpnService::getTrafficStats()), kNoTrafficStats);

  answer_ = [](const MethodCall&, MethodResult& result) { result.Error("BROKEN", "no counters"); };
  EXPECT_EQ(runTask(VpnService::readTraffic()).connectionLost, std::nullopt);
}

TEST(TrafficReadingFromAnswer, TakesANetworkChangeOnlyAsTheBooleanTrue) {
  struct Case {
    const char* name;
    EncodableValue answer;
    bool changed;
  };
  const std::vector<Case> cases{
      {"absent", EncodableMap{{"rxBytes", std::int64_t{5}}}, false},
      {"true", EncodableMap{{"rxBytes", std::int64_t{5}}, {"networkChanged", true}}, true},
      {"false", EncodableMap{{"networkChanged", false}}, false},
      {"as text", EncodableMap{{"networkChanged", "true"}}, false},
      {"as a number", EncodableMap{{"networkChanged", std::int32_t{1}}}, false},
      {"not a map", EncodableList{true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VpnService::_trafficReadingFromAnswer(c.answer).networkChanged, c.changed);
  }
}

TEST_F(VpnServiceTest, AUsableNetworkIsAssumedUnlessTheHostSaysNo) {
  const std::vector<std::pair<std::function<void(MethodResult&)>, bool>> cases{
      {[](MethodResult& r) { r.Success(true); }, true},
      {[](MethodResult& r) { r.Success(false); }, false},
      // An older host or a broken answer must not hold the reconnects forever.
      {[](MethodResult& r) { r.Success(); }, true},
      {[](MethodResult& r) { r.Success("false"); }, true},
      {[](MethodResult& r) { r.Error("BROKEN"); }, true},
      {[](MethodResult& r) { r.NotImplemented(); }, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    answer_ = [&](const MethodCall&, MethodResult& result) { cases[i].first(result); };
    EXPECT_EQ(runTask(VpnService::hasUsableNetwork()), cases[i].second);
  }
  EXPECT_EQ(methods().back(), "hasUsableNetwork");
  VpnService::setMessenger(nullptr);
  EXPECT_TRUE(runTask(VpnService::hasUsableNetwork()));
}

// --- preparation, permission and stop ---

TEST_F(VpnServiceTest, PreparationAnswers) {
  EXPECT_EQ(runTask(VpnService::prepareVpn()), q("ready"));
  EXPECT_EQ(runTask(VpnService::requestVpnPermission()), q("ready"));
  EXPECT_EQ(methods(), (std::vector<std::string>{"prepareVpn", "requestVpnPermission"}));
  EXPECT_TRUE(calls_[0].arguments.isNull());

  answer_ = [](const MethodCall&, MethodResult& result) { result.Error("DENIED", "no"); };
  EXPECT_EQ(runTask(VpnService::prepareVpn()), q("need_permission"));
  EXPECT_EQ(runTask(VpnService::requestVpnPermission()), q("error"));

  answer_ = [](const MethodCall&, MethodResult& result) { result.Success(); };
  EXPECT_EQ(runTask(VpnService::prepareVpn()), q("need_permission"));
  EXPECT_EQ(runTask(VpnService::requestVpnPermission()), q("error"));

  // Anything but an error answer reaches the caller.
  answer_ = [](const MethodCall&, MethodResult& result) { result.NotImplemented(); };
  EXPECT_THROW(runTask(VpnService::prepareVpn()), MissingPluginError);
  EXPECT_THROW(runTask(VpnService::requestVpnPermission()), MissingPluginError);
}

TEST_F(VpnServiceTest, StopSwallowsChannelErrorsOnly) {
  answer_ = [](const MethodCall&, MethodResult& result) { result.Success(false); };
  runTask(VpnService::stopVpn());
  answer_ = [](const MethodCall&, MethodResult& result) { result.Error("STOP_FAILED"); };
  EXPECT_NO_THROW(runTask(VpnService::stopVpn()));
  EXPECT_EQ(methods(), (std::vector<std::string>{"stopVpn", "stopVpn"}));

  VpnService::setMessenger(nullptr);
  EXPECT_THROW(runTask(VpnService::stopVpn()), MissingPluginError);
}

TEST(NewSocksAccount, LettersAndDigitsFromTheWholeAlphabet) {
  QSet<QChar> seen;
  for (int i = 0; i < 200; ++i) {
    const XrayConfig::SocksAccount account = VpnService::_newSocksAccount();
    ASSERT_EQ(account.user.size(), VpnService::kSocksSecretLength);
    ASSERT_EQ(account.pass.size(), VpnService::kSocksSecretLength);
    for (QChar c : account.user + account.pass) {
      ASSERT_TRUE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) << int(c.unicode());
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 62);
}

}  // namespace
}  // namespace vesk
