#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "tests/support/loopback_http_server.h"

namespace vesk {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;

struct ResolveRun {
  int exitCode = -1;
  QString out;
  QString err;
};

ResolveRun resolve(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral(VESK_CONFIG_PROGRAM), QStringList{"resolve"} + args);
  EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

TEST(VeskConfigResolve, LiteralAddressNeedsNoLookup) {
  const ResolveRun run = resolve({"vless://id@vpn.example:443?address=198.51.100.2", "--verbose"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, "198.51.100.2\n");
  EXPECT_TRUE(run.err.contains("answered by: IPv4 literal in the link")) << run.err.toStdString();
}

TEST(VeskConfigResolve, VerboseNamesTheAnsweringStepAndItsTime) {
  LoopbackHttpServer doh([](const RecordedRequest& request) {
    if (request.target.rfind("/resolve?name=vpn.example", 0) != 0) return CannedResponse{404, "Not Found", {}, "", {}};
    return CannedResponse{200, "OK", {}, R"({"Answer":[{"type":1,"data":"192.0.2.5"},{"type":1,"data":"192.0.2.6"}]})", {}};
  });
  const QString origin = QString::fromStdString(doh.baseUrl());
  const ResolveRun run = resolve({"vless://id@vpn.example:443", "--verbose", "--no-system", "--google-doh", origin,
                                  "--cloudflare-doh", origin, "--udp-resolver", "127.0.0.1", "--udp-port", "9"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, "192.0.2.5\n192.0.2.6\n");
  EXPECT_TRUE(run.err.contains(QRegularExpression("system-ipv4: \\d+ ms, failed or timed out\n"))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(QRegularExpression("google-doh: \\d+ ms, 2 address\\(es\\)\n"))) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("answered by: google-doh")) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("cloudflare-doh"));
}

TEST(VeskConfigResolve, BadOptionsAreUsageErrors) {
  EXPECT_EQ(resolve({"vless://id@h", "--udp-port", "70000"}).exitCode, 2);
  EXPECT_EQ(resolve({"vless://id@h", "--udp-resolver", "::1"}).exitCode, 2);
  EXPECT_EQ(resolve({}).exitCode, 2);
}

}  // namespace
}  // namespace vesk
