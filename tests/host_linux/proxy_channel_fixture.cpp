/*
 * Runs a ProxyController behind a method channel, with a fake desktop proxy and shell scripts that
 * can take the place of a proxy core. A call made through app_ reaches the handler on host_, which
 * passes it to controller_. invoke waits for the answer, while send returns at once and fills in
 * its reply once the event loop runs, for instance inside runUntil. The controller gets options_
 * when it is made, so a change to them needs a new makeController, as useScriptCore does.
 */
#include "tests/host_linux/proxy_channel_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTimer>

#include "tests/support/run_task.h"

namespace vesk::testing {

void ProxyChannelTest::SetUp() {
  ASSERT_TRUE(folder_.isValid());
  options_.programDir = folder_.filePath(QStringLiteral("program"));
  QDir().mkpath(options_.programDir);
  options_.environment = QProcessEnvironment::systemEnvironment();
  // A core set in the developer's own environment must not leak into the tests.
  options_.environment.remove(QStringLiteral("VESK_PROXY_CORE"));
  options_.stopGrace = std::chrono::milliseconds(1000);
  options_.coreWatchInterval = std::chrono::milliseconds(200);
  makeController();
}

void ProxyChannelTest::TearDown() {
  // TearDown runs even when SetUp stopped at its assertion, and then there is no controller yet.
  if (controller_) invoke("stopVpn");
  host_.reset();
  controller_.reset();
  // Coroutines of the controller that still wait on their own timers end now.
  runUntil([] { return false; }, std::chrono::milliseconds(50));
}

void ProxyChannelTest::makeController() {
  // The old handler reaches the controller through this fixture, so it goes before the controller
  // is replaced. The desktop_ record is handed on, so its counts continue.
  host_.reset();
  controller_ = std::make_unique<linux_host::ProxyController>(std::make_unique<FakeDesktopProxy>(desktop_), options_);
  host_ = std::make_unique<MethodChannel>(engine_.messenger(), "vev.evizuze.rir/vpn");
  host_->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    controller_->handleCall(call, std::move(result));
  });
}

EncodableValue ProxyChannelTest::invoke(const std::string& method, EncodableValue arguments) {
  return runTask(app_.invokeMethod(method, std::move(arguments)));
}

void ProxyChannelTest::send(const std::string& method, EncodableValue arguments,
                            std::shared_ptr<std::optional<MethodReply>> reply) {
  // The callback shares ownership of reply, so a late answer still has somewhere to go.
  app_.invokeMethod(method, arguments, [reply](MethodReply answer) { *reply = std::move(answer); });
}

bool ProxyChannelTest::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  // The condition is tested before the deadline, so one that comes true in the last wait still
  // counts. Each pass runs the event loop for about 10 ms.
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

QString ProxyChannelTest::writeFile(const QString& name, const QByteArray& text, bool executable) {
  const QString path = folder_.filePath(name);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  // Replaces the file's whole mode: 0600, or 0700 for an executable.
  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
  if (executable) permissions |= QFile::ExeOwner;
  file.setPermissions(permissions);
  return path;
}

QString ProxyChannelTest::useScriptCore(const QString& name, const QByteArray& versionLine, const QByteArray& body) {
  // versionLine sits in single quotes, so it must not contain one. Any other first argument goes
  // on to body.
  const QByteArray script = "#!/bin/sh\ncase \"$1\" in version|-version) echo '" + versionLine +
                            "'; exit 0;; esac\n" + body + "\n";
  const QString path = writeFile(QStringLiteral("cores/") + name, script, true);
  options_.environment.insert(QStringLiteral("VESK_PROXY_CORE"), path);
  makeController();
  return path;
}

EncodableMap ProxyChannelTest::proxyStart(const QString& configPath, const std::string& kind, int httpPort,
                                          int socksPort, int statsPort, const std::string& secret) const {
  EncodableMap arguments{
      {"configPath", configPath.toStdString()},
      {"connectionMode", "proxy"},
      {"proxyCore", kind},
      {"httpProxyPort", std::int32_t{httpPort}},
      {"socksProxyPort", std::int32_t{socksPort}},
      {"statsPort", std::int32_t{statsPort}},
      {"applySystemProxy", true},
      {"systemMixedPort", std::int32_t{httpPort}},
  };
  if (!secret.empty()) arguments.emplace("statsSecret", secret);
  return arguments;
}

bool ProxyChannelTest::processRunsWith(const QString& needle) {
  const QByteArray wanted = needle.toUtf8();
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    // Only entries with a number for a name are processes.
    bool isPid = false;
    entry.toLongLong(&isPid);
    if (!isPid) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
    // The process may have ended since the folder was listed.
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    // Arguments are separated by NUL bytes here, so needle has to lie within one argument.
    if (cmdline.readAll().contains(wanted)) return true;
  }
  return false;
}

int ProxyChannelTest::freePort() {
  QTcpServer server;
  // Port 0 lets the kernel choose; the server closes on return, which frees the port for the core.
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// A missing key gives a default value, so tests need no null check.
EncodableValue At(const EncodableValue& map, const std::string& key) {
  const EncodableValue* value = map.find(key);
  return value == nullptr ? EncodableValue() : *value;
}

}  // namespace vesk::testing
