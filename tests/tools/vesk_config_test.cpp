#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/services/proxy_cores.h"
#include "app/services/singbox_config.h"
#include "app/services/xray_config.h"
#include "tests/support/loopback_http_server.h"

namespace vesk {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;

struct ToolRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

ToolRun runTool(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral(VESK_CONFIG_PROGRAM), args);
  EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QByteArray golden(const char* name) {
  QFile file(QStringLiteral(VESK_SOURCE_DIR "/tests/app/services/golden/") + QString::fromUtf8(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

TEST(VeskConfigTool, LinkPrintsParsedValuesInOrder) {
  const ToolRun run =
      runTool({"link", " vless://%20u%20@[2001:db8::1]:8443?pbk=%20k&type=ws&fp=&a=1&a=2#n "});
  EXPECT_EQ(run.exitCode, 0) << run.err.constData();
  EXPECT_EQ(run.out, QByteArray(R"({
  "link": "vless://%20u%20@[2001:db8::1]:8443?pbk=%20k&type=ws&fp=&a=1&a=2#n",
  "userId": "%20u%20",
  "host": "2001:db8::1",
  "port": 8443,
  "query": {
    "pbk": " k",
    "type": "ws",
    "fp": "",
    "a": "2"
  },
  "fingerprint": "",
  "publicKey": " k",
  "shortId": "",
  "security": "reality",
  "serverName": "2001:db8::1",
  "network": "ws",
  "flow": "",
  "encryption": "none",
  "spiderX": ""
})"));
}

TEST(VeskConfigTool, DocumentsMatchTheApplication) {
  const ToolRun xray = runTool(
      {"xray",
       "vless://"
       "0b1c6e9a-2d3f-4a5b-8c7d-9e0f1a2b3c4d@vpn.example.com:443?encryption=none&flow=xtls-rprx-vision&"
       "security=reality&sni=www.example.org&fp=firefox&pbk=Zk7pX3bQ9mT2vW8yL5nR1cH6jD4sA0eF&"
       "sid=6ba85179e30d4fc2,aa&spx=%2Fdocs&type=tcp#Main",
       "--listen", "192.168.1.20", "--server-address", "203.0.113.10", "--socks-user", "u8Kq2Lm9Xz4Wp7Rt",
       "--socks-pass", "Pa55Wd0rdAbCdEfG"});
  EXPECT_EQ(xray.exitCode, 0) << xray.err.constData();
  EXPECT_EQ(xray.out, golden("xray_reality_tcp_flow.json"));

  const ToolRun singbox =
      runTool({"singbox", "vless://id-6@[2001:db8::1]:443?security=none", "--server-ip", "192.0.2.1"});
  EXPECT_EQ(singbox.exitCode, 0) << singbox.err.constData();
  EXPECT_EQ(singbox.out, golden("singbox_ipv6.json"));
}

TEST(VeskConfigTool, RoutingChoicesGiveTheApplicationsDocuments) {
  const QString link = QStringLiteral("vless://id@vpn.example.com:443?type=ws&security=tls");
  struct Case {
    QStringList args;
    RoutingOptions options;
  };
  const Case singbox[] = {
      {{"--leak-guard"}, {.leakGuard = true}},
      {{"--direct-ru", "--server-ip", "203.0.113.10"}, {.directRussian = true}},
      // In the form the settings store: lower case, international names in punycode.
      {{"--direct-domain", "a.example", "--direct-domain", "*.B.example", "--direct-domain", "пример.рф"},
       {.directDomains = {"a.example", "*.b.example", "xn--e1afmkfd.xn--p1ai"}}},
      {{"--direct-program", "C:\\Apps\\a.exe", "--direct-program", "\\\\srv\\share\\b.exe", "--leak-guard",
        "--direct-ru"},
       {.leakGuard = true,
        .directRussian = true,
        .directPrograms = {"C:\\Apps\\a.exe", "\\\\srv\\share\\b.exe"}}},
  };
  for (const Case& c : singbox) {
    const ToolRun run = runTool(QStringList{"singbox", link} + c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const QStringList servers = c.args.contains("--server-ip") ? QStringList{"203.0.113.10"} : QStringList{};
    EXPECT_EQ(QString::fromUtf8(run.out), SingboxConfig::_buildConfigFromVless(link, servers, c.options))
        << c.args.join(' ').toStdString();
  }
  const Case xray[] = {
      {{"--leak-guard", "--geoip"}, {}},
      {{"--direct-ru", "--direct-interface", "Ethernet 2"},
       {.directRussian = true, .directInterface = "Ethernet 2"}},
      {{"--direct-ru", "--geoip", "--direct-interface", "eth0", "--direct-domain", "*.a.example"},
       {.directRussian = true,
        .directDomains = {"*.a.example"},
        .directInterface = "eth0",
        .geoipAvailable = true}},
  };
  for (const Case& c : xray) {
    const ToolRun run = runTool(QStringList{"xray", link} + c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(QString::fromUtf8(run.out), XrayConfig::_buildConfigFromVless(link, {}, {}, {}, c.options))
        << c.args.join(' ').toStdString();
  }
}

TEST(VeskConfigTool, RoutingChoicesThatCannotBeUsed) {
  const QString link = QStringLiteral("vless://id@vpn.example.com:443");
  struct Case {
    QStringList args;
    int exitCode;
    const char* err;  // the start of standard error
  };
  const Case cases[] = {
      {{"singbox", link, "--direct-domain", ""},
       2,
       "vesk-config singbox: --direct-domain takes NAME or *.NAME"},
      {{"singbox", link, "--direct-domain", "*."}, 2, "vesk-config singbox: --direct-domain takes"},
      {{"singbox", link, "--direct-domain", "*"}, 2, "vesk-config singbox: --direct-domain takes"},
      {{"singbox", link, "--direct-domain", "a b.example"}, 2, "vesk-config singbox: --direct-domain takes"},
      {{"singbox", link, "--direct-domain", "a..example"}, 2, "vesk-config singbox: --direct-domain takes"},
      {{"singbox", link, "--direct-domain", "a.example:443"}, 2, "vesk-config singbox: --direct-domain takes"},
      {{"xray", link, "--direct-domain", "*.*.example", "--direct-interface", "eth0"},
       2,
       "vesk-config xray: --direct-domain takes"},
      {{"xray", link, "--direct-domain", "https://a.example/", "--direct-interface", "eth0"},
       2,
       "vesk-config xray: --direct-domain takes"},
      {{"xray", link, "--direct-domain", "203.0.113.5", "--direct-interface", "eth0"},
       2,
       "vesk-config xray: --direct-domain takes"},
      {{"singbox", link, "--direct-domain"}, 2, "vesk-config singbox: --direct-domain needs a value"},
      {{"singbox", link, "--direct-interface", "eth0"},
       2,
       "vesk-config singbox: unknown option --direct-interface"},
      {{"singbox", link, "--geoip"}, 2, "vesk-config singbox: unknown option --geoip"},
      {{"xray", link, "--direct-program", "C:\\a.exe"},
       2,
       "vesk-config xray: unknown option --direct-program"},
      {{"xray", link, "--direct-ru"}, 1, "Не удалось определить сетевой адаптер для прямых соединений."},
      {{"xray", link, "--direct-domain", "a.example", "--direct-interface", ""},
       1,
       "Не удалось определить сетевой адаптер"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
    EXPECT_TRUE(run.err.startsWith(c.err)) << run.err.constData();
    EXPECT_TRUE(run.out.isEmpty());
  }
  for (const char* command : {"singbox", "xray"}) {
    const ToolRun help = runTool({command, "--help"});
    for (const char* option : {"--leak-guard", "--direct-ru", "--direct-domain"})
      EXPECT_TRUE(help.out.contains(option)) << command << " " << option;
  }
  EXPECT_TRUE(runTool({"singbox", "--help"}).out.contains("--direct-program PATH"));
  EXPECT_TRUE(runTool({"xray", "--help"}).out.contains("--direct-interface NAME"));
}

TEST(VeskConfigTool, DownloadsTheSubscription) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return CannedResponse{
        200, "OK", {}, QByteArray("vless://id@dl.example:8443?type=grpc\n").toBase64().toStdString()};
  });
  const ToolRun run = runTool({"link", QString::fromStdString(server.baseUrl() + "/sub")});
  EXPECT_EQ(run.exitCode, 0) << run.err.constData();
  EXPECT_TRUE(run.out.startsWith("{\n  \"link\": \"vless://id@dl.example:8443?type=grpc\","))
      << run.out.constData();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(VeskConfigTool, FailuresGoToStandardError) {
  struct Case {
    QStringList args;
    int exitCode;
    QByteArray err;
  };
  const Case cases[] = {
      {{"xray", "vless://host:443"}, 1, "Неверный формат vless\n"},
      {{"singbox", ""}, 1, "Не удалось извлечь vless ссылку\n"},
      {{"link", "vless://u@h?x=%zz"}, 1, "Invalid URL encoding\n"},
      {{"backend", "vless://u@h?type=%"}, 1, "Truncated URI\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
    EXPECT_EQ(run.err, c.err) << c.args.join(' ').toStdString();
    EXPECT_TRUE(run.out.isEmpty());
  }
  for (const QStringList& args :
       {QStringList{}, QStringList{"nope"}, QStringList{"xray"}, QStringList{"xray", "a", "b"},
        QStringList{"xray", "vless://u@h", "--socks-user", "u"},
        QStringList{"singbox", "vless://u@h", "--server-ip"}}) {
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_FALSE(run.err.isEmpty());
  }
  const ToolRun help = runTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* name : {"link", "xray", "singbox", "backend"})
    EXPECT_TRUE(help.out.contains(name)) << name;
}

TEST(VeskConfigTool, BackendLooksBesideTheGivenProgramFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_EQ(runTool({"backend", "vless://u@h:1", "--program-dir", dir.path()}).out, "xray\n");
  ASSERT_TRUE(QDir(dir.path()).mkpath(ProxyCores::kBinFolder));
  QFile core(QDir(dir.path())
                 .filePath(QStringLiteral("%1/%2").arg(ProxyCores::kBinFolder, ProxyCores::kSingBoxFile)));
  ASSERT_TRUE(core.open(QIODevice::WriteOnly));
  core.close();
  EXPECT_EQ(runTool({"backend", "vless://u@h:1", "--program-dir", dir.path()}).out, "singbox\n");
  EXPECT_EQ(runTool({"backend", "vless://u@h:1?type=xhttp", "--program-dir", dir.path()}).out, "xray\n");
}

}  // namespace
}  // namespace vesk
