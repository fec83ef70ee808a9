// The proxy-mode controller behind the channel, with stand-in cores (shell scripts) and a fake desktop
// setting: argument checks, the start's failures, cancelling, the process group, the counters answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cerrno>
#include <memory>
#include <optional>

#include "host/controller/vpn_channel.h"
#include "engine/platform_error.h"
#include "tests/host_linux/proxy_channel_fixture.h"
#include "tests/support/loopback_http_server.h"

namespace vesk::testing {
namespace {

constexpr char kV2rayVersion[] = "V2Ray 4.34.0 (script core)";
constexpr char kXrayVersion[] = "Xray 1.8.4 (script core)";
constexpr char kSingBoxVersion[] = "sing-box version 1.8.0";

// A core that listens on the document's "httpPort" until it is ended; the document is its last argument.
constexpr char kListeningCore[] = R"(for document; do :; done
exec /usr/bin/python3 -c '
import json, socket, sys
port = json.load(open(sys.argv[1]))["httpPort"]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(16)
while True:
    s.accept()[0].close()
' "$document")";

// Signal 0 delivers nothing and just checks that the process exists. The guard on pid matters
// because kill(0, ...) addresses the caller's own process group and would succeed, while a
// corePid() of 0 has to count as not alive.
bool Alive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }
// A negative id addresses a whole process group, so this holds once no member is left. Asking for
// ESRCH keeps other failures, such as EPERM for a group that does exist, from counting as gone.
bool GroupGone(qint64 pgid) { return ::kill(static_cast<pid_t>(-pgid), 0) != 0 && errno == ESRCH; }

// Builds the answer expected of a failed start. An empty detail leaves the vpnErrorDetail key out
// altogether, and answers are compared as whole maps, so Code("cancelled") also shows that no
// detail was sent.
EncodableValue Code(const std::string& code, const std::string& detail = {}) {
  EncodableMap map{{"connected", false}, {"vpnErrorCode", code}};
  if (!detail.empty()) map.emplace("vpnErrorDetail", detail);
  return map;
}

// Has no countersAvailable key, which sets it apart from the answer of a connected core whose
// counters can't be read: the same four zeros plus countersAvailable false.
EncodableValue Zeros() {
  return EncodableMap{{"rxBytes", std::int64_t{0}}, {"txBytes", std::int64_t{0}},
                      {"rxPackets", std::int64_t{0}}, {"txPackets", std::int64_t{0}}};
}

class ProxyControllerTest : public ProxyChannelTest {
 protected:
  // The same port gives the same path again, other ports give separate files. document(20001)
  // writes {"httpPort": 20001}, the one field kListeningCore reads, to document-20001.json.
  QString document(int httpPort) {
    return writeFile(QStringLiteral("document-%1.json").arg(httpPort), QStringLiteral("{\"httpPort\": %1}").arg(httpPort).toUtf8());
  }
};

// The rounds cover a missing mode, another mode and the right word in the wrong case. The ports
// are left out of the arguments, so getting platform_unsupported and not invalid_args also shows
// that the mode is judged before them.
TEST_F(ProxyControllerTest, TheTunnelModeIsNotOfferedHere) {
  const QString path = document(freePort());
  for (const char* mode : {"", "tun", "Proxy"}) {
    SCOPED_TRACE(mode);
    EncodableMap arguments{{"configPath", path.toStdString()}, {"proxyCore", "v2ray"}};
    // The empty string stands for sending no connectionMode key at all, not for an empty value.
    if (*mode) arguments.emplace("connectionMode", mode);
    EXPECT_EQ(invoke("startVpn", arguments), Code("platform_unsupported"));
  }
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_TRUE(desktop_->applied.empty());
  // And the host says so before the app builds any document.
  EXPECT_EQ(invoke("getConnectionModes", EncodableValue()), EncodableValue(EncodableList{EncodableValue("proxy")}));
}

TEST_F(ProxyControllerTest, AStartWithoutItsDocumentIsAChannelError) {
  for (const EncodableValue& configPath : {EncodableValue(), EncodableValue(""), EncodableValue(std::int32_t{5})}) {
    EncodableMap arguments = proxyStart({}, "v2ray", 1080, 1081);
    arguments.erase(EncodableValue("configPath"));
    if (!configPath.isNull()) arguments.emplace("configPath", configPath);
    // This failure comes back as a thrown PlatformError, unlike the other refusals, which are
    // ordinary answers with a vpnErrorCode. ADD_FAILURE is reached when invoke returns normally.
    try {
      invoke("startVpn", arguments);
      ADD_FAILURE() << "no channel error";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.code(), "INVALID_ARGS");
      EXPECT_EQ(e.message(), "configPath required");
    }
  }
}

TEST_F(ProxyControllerTest, WrongArgumentsAreNamedAndNothingStarts) {
  // The script creates this file when its body runs, so its absence at the end shows that no
  // refused start got as far as running the core.
  const QString marker = folder_.filePath(QStringLiteral("core-ran"));
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion, "touch '" + marker.toUtf8() + "'\nexit 0");
  const QString path = document(20001);
  struct Case {
    const char* name;
    std::string key;
    EncodableValue value;  // null: the key is removed
    std::string invalidKey;
  };
  // Each case spoils one key of a call that is otherwise complete, with 20001, 20002 and 20003 as
  // HTTP, SOCKS and statistics ports. The clashes follow from these numbers: SOCKS 20001 equals
  // the HTTP port, statistics 20002 equals the SOCKS port, and the changed key is the one blamed.
  // 65536 is one above the highest TCP port.
  const Case cases[] = {
      {"no such document", "configPath", folder_.filePath("missing.json").toStdString(), "configPath"},
      {"a folder", "configPath", folder_.path().toStdString(), "configPath"},
      {"no core named", "proxyCore", EncodableValue(), "proxyCore"},
      {"unknown core", "proxyCore", "tun2socks", "proxyCore"},
      {"no http port", "httpProxyPort", EncodableValue(), "httpProxyPort"},
      {"http port 0", "httpProxyPort", std::int32_t{0}, "httpProxyPort"},
      {"http port too high", "httpProxyPort", std::int64_t{65536}, "httpProxyPort"},
      {"http port as text", "httpProxyPort", "20001", "httpProxyPort"},
      {"socks port negative", "socksProxyPort", std::int32_t{-1}, "socksProxyPort"},
      {"socks port = http port", "socksProxyPort", std::int32_t{20001}, "socksProxyPort"},
      {"stats port = socks port", "statsPort", std::int32_t{20002}, "statsPort"},
      {"stats port too high", "statsPort", std::int32_t{70000}, "statsPort"},
      {"secret with a line break", "statsSecret", "abc\r\nX: y", "statsSecret"},
      {"secret not text", "statsSecret", std::int32_t{1}, "statsSecret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodableMap arguments = proxyStart(path, "v2ray", 20001, 20002, 20003, "s3cret");
    // For a null value the erase is the whole change. Otherwise it makes room, since emplace would
    // keep the valid entry and the case would test nothing.
    arguments.erase(EncodableValue(c.key));
    if (!c.value.isNull()) arguments.emplace(c.key, c.value);
    EXPECT_EQ(invoke("startVpn", arguments), Code("invalid_args", c.invalidKey));
  }
  EXPECT_FALSE(QFileInfo::exists(marker));
  EXPECT_TRUE(desktop_->applied.empty());
  EXPECT_TRUE(QFileInfo::exists(path)) << "a refused start leaves the application's document alone";
}

TEST_F(ProxyControllerTest, TheCoreFoundNowMustBeTheKindTheDocumentWasWrittenFor) {
  const QString marker = folder_.filePath(QStringLiteral("core-ran"));
  useScriptCore(QStringLiteral("xray"), kXrayVersion, "touch '" + marker.toUtf8() + "'\nexit 0");
  EXPECT_EQ(invoke("getProxyCore"), EncodableValue(EncodableMap{{"core", "xray"}}));
  // The document is said to be written for v2ray while xray is the core found; the detail names
  // the kind found now.
  EXPECT_EQ(invoke("startVpn", proxyStart(document(20011), "v2ray", 20011, 20012)), Code("proxy_core_changed", "xray"));
  EXPECT_FALSE(QFileInfo::exists(marker));
  EXPECT_TRUE(desktop_->applied.empty());
}

TEST_F(ProxyControllerTest, WithoutACoreNothingStarts) {
  // The lookup is pointed at a path with no file. makeController has to follow, because a
  // controller works with the options it was made with.
  options_.environment.insert(QStringLiteral("VESK_PROXY_CORE"), folder_.filePath(QStringLiteral("no-such-core")));
  makeController();
  EXPECT_EQ(invoke("getProxyCore"), EncodableValue(EncodableMap{{"core", ""}}));
  EXPECT_EQ(invoke("startVpn", proxyStart(document(20021), "v2ray", 20021, 20022)), Code("proxy_core_missing"));
}

TEST_F(ProxyControllerTest, ACoreThatEndsAtOnceIsReportedWithItsExitCode) {
  const QString record = folder_.filePath(QStringLiteral("record"));
  // The proxy variables are spelled in lower, upper and mixed case, and all four have to be gone
  // from the core's environment. NO_PROXY is to be replaced by * in both spellings, and
  // SSL_CERT_FILE shows that an unrelated variable passes through.
  options_.environment.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:1"));
  options_.environment.insert(QStringLiteral("HTTPS_PROXY"), QStringLiteral("http://127.0.0.1:1"));
  options_.environment.insert(QStringLiteral("All_Proxy"), QStringLiteral("socks5://127.0.0.1:1"));
  options_.environment.insert(QStringLiteral("ftp_proxy"), QStringLiteral("http://127.0.0.1:1"));
  options_.environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("example.test"));
  options_.environment.insert(QStringLiteral("SSL_CERT_FILE"), QStringLiteral("/tmp/test-ca.pem"));
  // Arguments one per line, then the environment, then the core's process group beside its id.
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion,
                "{ printf '%s\\n' \"$@\"; echo ---; env; echo ---; echo $$ $(cut -d' ' -f5 /proc/$$/stat); } > '" +
                    record.toUtf8() + "'\nexit 3");
  const QString path = document(20031);
  EXPECT_EQ(invoke("startVpn", proxyStart(path, "v2ray", 20031, 20032)), Code("proxy_core_exited", "v2ray exit=3"));

  QFile file(record);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray all = file.readAll();
  const QList<QByteArray> sections = all.split('\n');
  ASSERT_GE(sections.size(), 3);
  EXPECT_EQ(sections[0], "-config");
  EXPECT_EQ(sections[1], path.toUtf8());
  // The 4 is the length of the marker with its line end. The second search starts at envStart, or
  // it would find the first marker again.
  const qsizetype envStart = all.indexOf("---\n") + 4;
  const qsizetype envEnd = all.indexOf("---\n", envStart);
  const QByteArrayList environment = all.mid(envStart, envEnd - envStart).split('\n');
  for (const char* gone : {"http_proxy=", "HTTPS_PROXY=", "All_Proxy=", "ftp_proxy="}) {
    for (const QByteArray& line : environment) EXPECT_FALSE(line.startsWith(gone)) << line.constData();
  }
  EXPECT_TRUE(environment.contains("NO_PROXY=*"));
  EXPECT_TRUE(environment.contains("no_proxy=*"));
  EXPECT_TRUE(environment.contains("SSL_CERT_FILE=/tmp/test-ca.pem"));
  // What is left is the shell's pid and field 5 of its /proc stat line, the process group id.
  // Equal numbers mean that the core leads its group, which is why GroupGone can be given a core's
  // pid.
  const QByteArrayList ids = all.mid(envEnd + 4).trimmed().split(' ');
  ASSERT_EQ(ids.size(), 2);
  EXPECT_EQ(ids[0], ids[1]) << "the core leads a process group of its own";

  EXPECT_FALSE(QFileInfo::exists(path)) << "the document of a started core goes with it";
  EXPECT_TRUE(desktop_->applied.empty());
}

TEST_F(ProxyControllerTest, ACoreThatNeverOpensItsPortIsStopped) {
  options_.portWaitLimit = std::chrono::milliseconds(1500);
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion, "exec sleep 60");
  const QString path = document(20041);
  EXPECT_EQ(invoke("startVpn", proxyStart(path, "v2ray", 20041, 20042)), Code("proxy_port_timeout", "v2ray port=20041"));
  EXPECT_FALSE(processRunsWith(path));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(desktop_->applied.empty());
}

TEST_F(ProxyControllerTest, AStopDuringTheWaitCancelsTheStartAndASecondStartIsRefused) {
  // Far longer than the 15 seconds runUntil allows, so the start can't end by its own timeout
  // first and the cancelled answer has to come from the stop.
  options_.portWaitLimit = std::chrono::seconds(60);
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion, "exec sleep 60");
  const QString path = document(20051);
  auto started = std::make_shared<std::optional<MethodReply>>();
  send("startVpn", proxyStart(path, "v2ray", 20051, 20052), started);
  // A pid other than 0 means the core has been launched, while the start still waits for a port
  // that this core does not open.
  ASSERT_TRUE(runUntil([&] { return controller().corePid() != 0; }));
  const qint64 pid = controller().corePid();

  // Its own document and ports make this a proper start in itself, so the one in progress is the
  // reason for the refusal, which uses the error key and not vpnErrorCode.
  EXPECT_EQ(invoke("startVpn", proxyStart(document(20053), "v2ray", 20053, 20054)),
            EncodableValue(EncodableMap{{"connected", false}, {"error", controller::kStartAlreadyRunningText}}));
  EXPECT_EQ(invoke("getVpnTrafficStats"), Zeros());
  EXPECT_EQ(invoke("hasUsableNetwork"), EncodableValue(true));
  EXPECT_TRUE(Alive(pid)) << "the refused start left the running one alone";

  EXPECT_EQ(invoke("stopVpn"), EncodableValue(false));
  // No event loop run lies between the stop's answer and this check, so the cancelled start has to
  // be answered no later than the stop.
  ASSERT_TRUE(started->has_value());
  EXPECT_EQ((*started)->value, Code("cancelled"));
  EXPECT_TRUE(GroupGone(pid));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(desktop_->applied.empty());
}

TEST_F(ProxyControllerTest, TheAnswerNamesTheDesktopSettingThatWasChanged) {
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion, kListeningCore);
  for (const char* desktop : {"gnome", "kde", "none"}) {
    SCOPED_TRACE(desktop);
    desktop_->answer = QLatin1String(desktop);
    const int http = freePort();
    const int socks = http + 1;
    EXPECT_EQ(invoke("startVpn", proxyStart(document(http), "v2ray", http, socks)),
              EncodableValue(EncodableMap{{"connected", true},
                                          {"proxyAddress", "127.0.0.1:" + std::to_string(http)},
                                          {"socksAddress", "127.0.0.1:" + std::to_string(socks)},
                                          {"desktopProxy", desktop}}));
    ASSERT_FALSE(desktop_->applied.empty());
    EXPECT_EQ(desktop_->applied.back().httpPort, http);
    EXPECT_EQ(desktop_->applied.back().socksPort, socks);
    EXPECT_TRUE(Alive(controller().corePid())) << "the core runs on without a desktop setting too";
    // No statistics endpoint in this document.
    EXPECT_EQ(At(invoke("getVpnTrafficStats"), "countersAvailable"), EncodableValue(false));
  }
}

// No stop lies between the starts, so the second one has to end the first group, remove its
// document and restore the desktop setting before applying its own.
TEST_F(ProxyControllerTest, EachStartFirstEndsWhatTheEarlierOneLeft) {
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion, kListeningCore);
  const int firstPort = freePort();
  const QString first = document(firstPort);
  ASSERT_EQ(At(invoke("startVpn", proxyStart(first, "v2ray", firstPort, firstPort + 1)), "connected"), EncodableValue(true));
  const qint64 firstPid = controller().corePid();
  const int restoresBefore = desktop_->restores;

  const int secondPort = freePort();
  const QString second = document(secondPort);
  ASSERT_EQ(At(invoke("startVpn", proxyStart(second, "v2ray", secondPort, secondPort + 1)), "connected"), EncodableValue(true));
  EXPECT_TRUE(GroupGone(firstPid));
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_GT(desktop_->restores, restoresBefore);
  EXPECT_TRUE(desktop_->applied_now);

  // The application may write the next document where the last one was: that one stays.
  const qint64 secondPid = controller().corePid();
  // Starts again with the very path the running core was given. Removing the earlier run's
  // document, as above, would here take away the new run's document.
  ASSERT_EQ(At(invoke("startVpn", proxyStart(second, "v2ray", secondPort, secondPort + 1)), "connected"), EncodableValue(true));
  EXPECT_TRUE(GroupGone(secondPid));
  EXPECT_TRUE(QFileInfo::exists(second));
}

// An ignored signal stays ignored across fork and exec, so the trap at the head of the script
// covers both the sleep and the Python process that replaces the shell. SIGTERM can't end either
// of them, which leaves SIGKILL. The sleep stays in the core's group because a script's shell runs
// without job control.
TEST_F(ProxyControllerTest, AStopEndsTheWholeGroupEvenWhenTheCoreIgnoresSigterm) {
  // The core and a child of its own both ignore SIGTERM.
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion, QByteArray("trap '' TERM\nsleep 300 &\n") + kListeningCore);
  const int port = freePort();
  const QString path = document(port);
  ASSERT_EQ(At(invoke("startVpn", proxyStart(path, "v2ray", port, port + 1)), "connected"), EncodableValue(true));
  const qint64 pid = controller().corePid();
  const int restoresBefore = desktop_->restores;

  EXPECT_EQ(invoke("stopVpn"), EncodableValue(false));
  // The core has to be reaped by the time the answer comes, since signal 0 still succeeds on a
  // zombie. Its orphaned child is reaped by another process and gets more time below.
  EXPECT_FALSE(Alive(pid));
  // The child is ended by the same signal; the system may take a moment to reap it.
  EXPECT_TRUE(runUntil([&] { return GroupGone(pid); }, std::chrono::seconds(5)));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(desktop_->restores, restoresBefore + 1);
  EXPECT_FALSE(desktop_->applied_now);
  // Again, and once more: nothing is left to stop.
  EXPECT_EQ(invoke("stopVpn"), EncodableValue(false));
  EXPECT_EQ(invoke("stopVpn"), EncodableValue(false));
  EXPECT_EQ(invoke("getVpnTrafficStats"), Zeros());
}

TEST_F(ProxyControllerTest, TheExitTeardownStopsTheCoreAndPutsTheSettingBack) {
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion, kListeningCore);
  const int port = freePort();
  const QString path = document(port);
  ASSERT_EQ(At(invoke("startVpn", proxyStart(path, "v2ray", port, port + 1)), "connected"), EncodableValue(true));
  const qint64 pid = controller().corePid();
  // Called directly and not through the channel, with no event loop run before the checks, so the
  // whole teardown has to be finished when it returns.
  controller().stopBeforeExit();
  EXPECT_FALSE(Alive(pid));
  EXPECT_FALSE(desktop_->applied_now);
  EXPECT_FALSE(QFileInfo::exists(path));
  controller().replayDesktopProxyJournal();
  EXPECT_EQ(desktop_->replays, 1);
}

// sing-box's counters come from its clash API, which wants the start's secret as a bearer token.
TEST_F(ProxyControllerTest, SingBoxCountersComeFromTheClashApiWithTheSecret) {
  useScriptCore(QStringLiteral("sing-box"), kSingBoxVersion, kListeningCore);
  struct Case {
    const char* name;
    std::string body;
    std::string secret;
    EncodableValue expected;
  };
  const EncodableValue unavailable = EncodableMap{{"rxBytes", std::int64_t{0}}, {"txBytes", std::int64_t{0}},
                                                  {"rxPackets", std::int64_t{0}}, {"txPackets", std::int64_t{0}},
                                                  {"countersAvailable", false}};
  // 123456789012 does not fit in 32 bits, so the first case also shows that totals keep their full
  // width. Download becomes rxBytes and upload txBytes. In the last case the upload total of 2 is
  // fine by itself, yet the negative download makes the whole answer unavailable.
  const Case cases[] = {
      {"the secret", R"({"downloadTotal": 123456789012, "uploadTotal": 4321, "connections": []})", "s3cretA1",
       EncodableMap{{"rxBytes", std::int64_t{123456789012}}, {"txBytes", std::int64_t{4321}},
                    {"rxPackets", std::int64_t{0}}, {"txPackets", std::int64_t{0}}}},
      {"another secret", R"({"downloadTotal": 1, "uploadTotal": 2})", "wrongB2", unavailable},
      {"not JSON", "downloadTotal=1", "s3cretA1", unavailable},
      {"a negative total", R"({"downloadTotal": -1, "uploadTotal": 2})", "s3cretA1", unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each round starts with an empty request list. It answers 401 to a secret
    // other than s3cretA1, which is how "wrongB2" fails. The handler refers to c, so the server
    // must not outlive the round.
    LoopbackHttpServer clash([&](const RecordedRequest& request) {
      CannedResponse response;
      if (request.method != "GET" || request.target != "/connections" ||
          request.header("Authorization") != "Bearer s3cretA1") {
        response.status = 401;
        response.reason = "Unauthorized";
        return response;
      }
      response.headers = {{"Content-Type", "application/json"}};
      response.body = c.body;
      return response;
    });
    const int port = freePort();
    ASSERT_EQ(At(invoke("startVpn", proxyStart(document(port), "sing-box", port, port + 1, clash.port(), c.secret)),
                 "connected"),
              EncodableValue(true));
    EXPECT_EQ(invoke("getVpnTrafficStats"), c.expected);
    // One counters call makes exactly one request and the start makes none. ASSERT also guards the
    // index in the next check.
    ASSERT_EQ(clash.requests().size(), 1u);
    EXPECT_EQ(clash.requests()[0].header("Authorization"), "Bearer " + c.secret);
    invoke("stopVpn");
  }
}

TEST_F(ProxyControllerTest, CountersOfAStatisticsEndpointThatIsGoneAreUnavailable) {
  useScriptCore(QStringLiteral("v2ray"), kV2rayVersion, kListeningCore);
  const int port = freePort();
  // The last port is a free one with no listener, so the counters query has nothing to connect to.
  // rxBytes is still present as 0, and countersAvailable is what tells this from a connection
  // without traffic.
  ASSERT_EQ(At(invoke("startVpn", proxyStart(document(port), "v2ray", port, port + 1, freePort())), "connected"),
            EncodableValue(true));
  EXPECT_EQ(At(invoke("getVpnTrafficStats"), "countersAvailable"), EncodableValue(false));
  EXPECT_EQ(At(invoke("getVpnTrafficStats"), "rxBytes"), EncodableValue(std::int64_t{0}));
}

}  // namespace
}  // namespace vesk::testing
