#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/services/proxy_cores.h"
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
