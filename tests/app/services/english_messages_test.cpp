// The service layer's messages with the English interface: every text the user can be shown reads in
// English and keeps its facts (codes, paths, addresses, limits); what the server or the host said passes
// as it came.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <initializer_list>
#include <set>

#include "app/desktop/routing_settings_rows.h"
#include "app/foundation/ui_language.h"
#include "app/services/api_service.h"
#include "app/services/core_capabilities.h"
#include "app/services/direct_domain_list.h"
#include "app/services/direct_program_list.h"
#include "app/services/secret_store_file.h"
#include "app/services/storage_service.h"
#include "app/services/tunnel_check.h"
#include "app/services/vless_link.h"
#include "app/services/vpn_service.h"
#include "app/services/xray_config.h"
#include "tests/app/services/fake_secret_store.h"
#include "tests/app/services/vpn_service_environment.h"
#include "tests/app/translation/cyrillic.h"
#include "tests/support/error_of.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::errorOf;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::runTask;

QString q(const char* text) {
  return QString::fromUtf8(text);
}

using testing::hasCyrillic;

// An English text that still names each of `facts`.
::testing::AssertionResult englishWith(const QString& text, std::initializer_list<QString> facts = {}) {
  if (text.trimmed().isEmpty()) return ::testing::AssertionFailure() << "no text";
  if (hasCyrillic(text)) return ::testing::AssertionFailure() << "Russian left: " << text.toStdString();
  for (const QString& fact : facts) {
    if (!text.contains(fact)) {
      return ::testing::AssertionFailure() << "\"" << fact.toStdString() << "\" lost: " << text.toStdString();
    }
  }
  return ::testing::AssertionSuccess();
}

class EnglishMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(installUiLanguage(UiLanguage::english)); }
  void TearDown() override { installUiLanguage(UiLanguage::russian); }
};

struct StartErrorCase {
  const char* code;
  std::optional<const char*> detail;
  std::vector<const char*> facts;
};

TEST_F(EnglishMessagesTest, EveryStartErrorOfTheHostReadsInEnglishWithItsFacts) {
  const std::vector<StartErrorCase> cases = {
      {"invalid_args", std::nullopt, {"VPN"}},
      {"no_ipv4_gateway", std::nullopt, {"IPv4", "Wi\u2011Fi", "Ethernet"}},
      {"tun_interface_not_up",
       std::nullopt,
       {"Wintun", "wintun.dll", "tun2socks.exe", "https://www.wintun.net/", "amd64/wintun.dll"}},
      {"sing_box_exe_missing", std::nullopt, {"sing-box.exe", "bin", "scripts\\prepare-xray-windows.ps1"}},
      {"wintun_dll_missing",
       std::nullopt,
       {"wintun.dll", "scripts\\prepare-xray-windows.ps1", "https://www.wintun.net/", "amd64",
        "sing-box.exe"}},
      {"sing_box_exited", "exit=1", {"sing-box", "bin\\wintun.dll", "(exit=1)"}},
      {"sing_box_start_failed", std::nullopt, {"sing-box", "wintun.dll"}},
      {"tun_resolve_failed", std::nullopt, {"VeskVPN / Wintun"}},
      {"ipv4_default_route_failed", "create_forward_err=5", {"VPN", "(create_forward_err=5)"}},
      {"ipv6_guard_failed", "create_forward_err=1168", {"IPv6", "VeskVPN", "(create_forward_err=1168)"}},
      {"singbox_bypass_route_failed", std::nullopt, {"VPN"}},
      {"journal_write_failed", std::nullopt, {"%ProgramData%\\VeskVPN"}},
      {"proxy_core_missing", std::nullopt, {"xray", "sing-box", "v2ray", "PATH"}},
      {"proxy_core_changed", std::nullopt, {}},
      {"proxy_core_exited", std::nullopt, {}},
      {"proxy_port_timeout", std::nullopt, {"10"}},
      {"elevation_required", std::nullopt, {"VeskVPN Tunnel"}},
      {"tunnel_in_use", std::nullopt, {"VeskVPN", "Windows"}},
      {"tunnel_service_unavailable", std::nullopt, {"VeskVPN Tunnel"}},
      {"tunnel_service_lost", std::nullopt, {"VeskVPN Tunnel"}},
      {"core_document_refused", "inbound listens on 0.0.0.0", {"VeskVPN", "(inbound listens on 0.0.0.0)"}},
      {"platform_unsupported", std::nullopt, {}},
      {"vpn_route_unknown", "netsh failed", {"wintun.dll", "tun2socks.exe", "(netsh failed)"}},
  };
  std::set<QString> distinct;
  for (const StartErrorCase& c : cases) {
    SCOPED_TRACE(c.code);
    const std::optional<QString> detail = c.detail ? std::optional<QString>(q(*c.detail)) : std::nullopt;
    const QString message = VpnService::_windowsVpnErrorFromNative(q(c.code), detail);
    EXPECT_TRUE(englishWith(message));
    for (const char* fact : c.facts)
      EXPECT_TRUE(message.contains(q(fact))) << fact << ": " << message.toStdString();
    // Through the host's answer as the dashboard receives it.
    EncodableMap hostAnswer{{"connected", false}, {"vpnErrorCode", c.code}};
    if (c.detail) hostAnswer.emplace("vpnErrorDetail", *c.detail);
    EXPECT_EQ(VpnService::_mapStartVpnResult(hostAnswer).error(), message);
    distinct.insert(detail ? message.left(message.size() - detail->size() - 3) : message);
  }
  // Only the two names of the lost service share a text.
  EXPECT_EQ(distinct.size(), cases.size() - 1);

  // The leak guard is named as the settings row shows it.
  const QString row =
      QCoreApplication::translate("RoutingSettingsRows", RoutingSettingsRows::kLeakGuardTitle);
  EXPECT_TRUE(
      englishWith(VpnService::_windowsVpnErrorFromNative(q("ipv6_guard_failed"), std::nullopt), {row}));
  // Not a message: the dashboard recognises the cancel by it.
  EXPECT_EQ(VpnService::_windowsVpnErrorFromNative(q("cancelled"), std::nullopt),
            q(VpnService::kStartCancelledText));
}

TEST_F(EnglishMessagesTest, AStartThatFailsBeforeTheHostIsAskedSaysWhyInEnglish) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  VpnService::Environment env = testing::offlineVpnEnvironment(dir.path(), dir.path(), q("203.0.113.7"));
  env.resolveServerIpv4s = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{}; };
  VpnService::setEnvironment(env);
  const VpnStartResult result = runTask(VpnService::startVpn(
      q("vless://b831381d-6324-4d53-ad4f-8cda48b30811@bank.example:443?security=none#n")));
  VpnService::setEnvironment(VpnService::Environment::production());
  EXPECT_FALSE(result.connected());
  EXPECT_TRUE(englishWith(result.error(), {q("IPv4"), q("Windows")}));
}

TEST_F(EnglishMessagesTest, ALostTunnelNamesTheCoreAndItsExitCode) {
  EXPECT_TRUE(englishWith(VpnService::_connectionLostText(q("core_exited"), q("tun2socks exit=3221225477")),
                          {q("tun2socks"), q("3221225477")}));
  const QString plain = VpnService::_connectionLostText(std::nullopt, std::nullopt);
  EXPECT_TRUE(englishWith(plain));
  EXPECT_EQ(VpnService::_connectionLostText(q("core_exited"), q("exit=1")), plain);
}

TEST_F(EnglishMessagesTest, LinkAndAdapterFailuresReadInEnglish) {
  EXPECT_TRUE(englishWith(errorOf(XrayConfig::buildConfigFromSubscription(q("no link here"), q("127.0.0.1"),
                                                                          q("203.0.113.7"), {}, {})),
                          {q("VLESS")}));
  try {
    VlessLink::parse(q("vless://no-at-sign.example:443"), VlessReading::kXray);
    ADD_FAILURE() << "a link without \"@\" was read";
  } catch (const AppError& error) {
    EXPECT_TRUE(englishWith(error.message(), {q("VLESS")}));
  }
  RoutingOptions direct;
  direct.directRussian = true;
  EXPECT_TRUE(englishWith(errorOf(XrayConfig::buildConfigFromSubscription(
      q("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?security=none#n"), q("127.0.0.1"),
      q("203.0.113.7"), {}, direct))));
}

TEST_F(EnglishMessagesTest, ACoreThatCannotCarryTheLinkSaysWhichOneCan) {
  auto link = [](const char* query) {
    return VlessLink::parse(q("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?") + q(query),
                            VlessReading::kXray);
  };
  EXPECT_TRUE(englishWith(*CoreCapabilities::refusal(q("v2ray"), link("security=reality")),
                          {q("v2ray"), q("REALITY"), q("Xray"), q("sing-box")}));
  EXPECT_TRUE(englishWith(*CoreCapabilities::refusal(q("v2ray"), link("security=tls&type=grpc")),
                          {q("v2ray"), q("grpc")}));
  EXPECT_TRUE(englishWith(*CoreCapabilities::refusal(q("v2ray"), link("security=tls&flow=xtls-rprx-vision")),
                          {q("xtls-rprx-vision")}));
  EXPECT_TRUE(englishWith(*CoreCapabilities::refusal(q("sing-box"), link("security=tls&type=xhttp")),
                          {q("sing-box"), q("xhttp"), q("Xray")}));
  EXPECT_TRUE(englishWith(*CoreCapabilities::refusal(q("hysteria"), link("security=none")),
                          {q("hysteria"), q("Xray"), q("sing-box")}));
}

struct RefusalCase {
  QString typed;
  std::vector<const char*> facts;
};

// Fills a list up to its limit; the next entry is refused.
template <typename List>
void fill(List& list, const QString& pattern) {
  for (qsizetype i = list.entries().size(); i < List::kMaxEntries; ++i) {
    ASSERT_EQ(list.add(pattern.arg(i)), std::nullopt);
  }
}

TEST_F(EnglishMessagesTest, RefusedSitesAndProgramsSayWhyInEnglish) {
  const std::vector<RefusalCase> sites = {
      {q(""), {}},
      {q("bank example"), {}},
      {q("https://bank.example"), {"https://"}},
      {q("bank.example/login"), {"/"}},
      {q("bank.example:8443"), {}},
      {q("192.0.2.1"), {}},
      {q("[2001:db8::1]"), {}},
      {q("*."), {"*.", "*.bank.example"}},
      {q("bank.*.example"), {"*", "*.bank.example"}},
      {q("bank..example"), {}},
      {QString(64, u'a') + q(".example"), {"63"}},
      {(QString(60, u'a') + u'.').repeated(5) + q("example"), {"253"}},
      {q("bank_name.example"), {}},
  };
  for (const RefusalCase& c : sites) {
    const DirectDomainList::Checked checked = DirectDomainList::check(c.typed);
    EXPECT_TRUE(checked.entry.isEmpty()) << c.typed.toStdString();
    EXPECT_TRUE(englishWith(checked.refusal)) << c.typed.toStdString();
    for (const char* fact : c.facts)
      EXPECT_TRUE(checked.refusal.contains(q(fact))) << checked.refusal.toStdString();
  }
  DirectDomainList list;
  ASSERT_EQ(list.add(q("bank.example")), std::nullopt);
  EXPECT_TRUE(englishWith(list.add(q("BANK.example")).value_or(QString())));
  fill(list, q("s%1.example"));
  EXPECT_TRUE(englishWith(list.add(q("one-more.example")).value_or(QString()), {q("500")}));

  DirectProgramList programs;
  EXPECT_TRUE(englishWith(programs.add(q("relative/app")).value_or(QString())));
  EXPECT_TRUE(englishWith(programs.add(q("/opt/app\x01name")).value_or(QString())));
  ASSERT_EQ(programs.add(q("/opt/app")), std::nullopt);
  EXPECT_TRUE(englishWith(programs.add(q("/opt/app")).value_or(QString())));
  fill(programs, q("/opt/app%1"));
  EXPECT_TRUE(englishWith(programs.add(q("/opt/one-more")).value_or(QString()), {q("100")}));
}

CannedResponse answer(int status, const char* contentType, std::string body) {
  CannedResponse response;
  response.status = status;
  response.reason = "Status";
  if (*contentType) response.headers.emplace_back("Content-Type", contentType);
  response.body = std::move(body);
  return response;
}

struct ApiCase {
  CannedResponse response;
  std::vector<QString> facts;
};

TEST_F(EnglishMessagesTest, BackendFailuresReadInEnglishAndTheServersOwnWordsPassAsTheyCame) {
  const std::vector<ApiCase> cases = {
      {answer(404, "", ""), {q("404"), q("API_URL"), q("/api"), q(kProductionOrigin)}},
      {answer(502, "text/html", "<html>bad gateway</html>"),
       {q("502"), q("JSON"), q("pm2 status"), q("proxy_connect_timeout"), q("proxy_read_timeout")}},
      {answer(500, "application/json", " "), {q("500"), q("API_URL"), q("nginx")}},
      {answer(200, "application/json", "[1]"), {q("200")}},
      {answer(200, "application/json", "{\"token\":"), {}},
      {answer(200, "application/json; charset=x-no-such-charset", "{}"), {}},
      {answer(403, "application/json", "{}"), {q("403")}},
  };
  for (const ApiCase& c : cases) {
    LoopbackHttpServer server([response = c.response](const RecordedRequest&) { return response; });
    ApiService api(QString::fromStdString(server.baseUrl()));
    const QString error = errorOf(api.login(q("a@b.example"), q("pw")));
    EXPECT_TRUE(englishWith(error, {})) << c.response.status << " " << c.response.body;
    for (const QString& fact : c.facts) EXPECT_TRUE(error.contains(fact)) << error.toStdString();
  }

  LoopbackHttpServer refusing([](const RecordedRequest&) {
    return answer(401, "application/json", "{\"error\":\"Неверный пароль\"}");
  });
  ApiService api(QString::fromStdString(refusing.baseUrl()));
  EXPECT_EQ(errorOf(api.login(q("a@b.example"), q("pw"))), q("Неверный пароль"));
  EXPECT_TRUE(englishWith(errorOf(api.createCardPayment(q("30d")))));

  LoopbackHttpServer silent([](const RecordedRequest&) {
    CannedResponse response = answer(200, "application/json", "{}");
    response.delay = 2s;
    return response;
  });
  ApiService hasty(QString::fromStdString(silent.baseUrl()), 200ms);
  EXPECT_TRUE(englishWith(errorOf(hasty.verifyTotp(q("t"), q("123456"))), {q("90")}));
}

TEST_F(EnglishMessagesTest, TheTunnelCheckSaysHowLongItWaitedAndStillTakesALargeAnswer) {
  LoopbackHttpServer large(
      [](const RecordedRequest&) { return answer(200, "text/plain", std::string(200'000, 'x')); });
  EXPECT_EQ(runTask(TunnelCheck::probe(TunnelCheck::urlFor(QString::fromStdString(large.baseUrl())), 5s)),
            std::nullopt);

  LoopbackHttpServer silent([](const RecordedRequest&) {
    CannedResponse response;
    response.delay = 3s;
    return response;
  });
  const std::optional<QString> why =
      runTask(TunnelCheck::probe(TunnelCheck::urlFor(QString::fromStdString(silent.baseUrl())), 1s));
  ASSERT_TRUE(why.has_value());
  EXPECT_TRUE(englishWith(*why, {q("1 s")}));
}

TEST_F(EnglishMessagesTest, StoreFailuresReadInEnglishAndNameWhatFailed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  SecretStoreFile store(dir.filePath(q("secrets")));
  EXPECT_TRUE(englishWith(errorOf(store.write(q("../token"), q("x"))), {q("../token")}));

  // A file where the folder should be.
  QFile blocker(dir.filePath(q("blocked")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString folder = dir.filePath(q("blocked/secrets"));
  EXPECT_TRUE(englishWith(errorOf(SecretStoreFile(folder).write(q("token"), q("x"))), {folder}));

  StorageService storage(dir.filePath(q("settings.ini")), std::make_shared<testing::FakeSecretStore>());
  EXPECT_TRUE(
      englishWith(errorOf(storage.persistUserFromAuthResponse(nlohmann::json{{"user", 5}})), {q("user")}));
}

}  // namespace
}  // namespace vesk
