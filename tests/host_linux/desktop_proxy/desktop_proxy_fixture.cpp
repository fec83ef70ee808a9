#include "tests/host_linux/desktop_proxy/desktop_proxy_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace vesk::linux_host::testing {

namespace {

constexpr char kGsettings[] = "/usr/bin/gsettings";
constexpr char kKreadconfig[] = "/usr/bin/kreadconfig5";
constexpr char kKwriteconfig[] = "/usr/bin/kwriteconfig5";

void writeExecutable(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList lines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

DesktopSandbox::DesktopSandbox() {
  EXPECT_TRUE(dir_.isValid());
  QDir(dir_.path()).mkpath(QStringLiteral("config"));
  environment_.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  environment_.insert(QStringLiteral("HOME"), dir_.path());
  environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
  environment_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
  // No session bus: nothing may reach the machine's real desktop.
  environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));

  writeExecutable(path(QStringLiteral("dbus-send")),
                  QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n")
                      .arg(path(QStringLiteral("signals.log")))
                      .toUtf8());
}

DesktopProxyTools DesktopSandbox::tools(const std::optional<QString>& desktop) const {
  DesktopProxyTools tools;
  tools.gsettings = QLatin1String(kGsettings);
  tools.kreadconfig = QLatin1String(kKreadconfig);
  tools.kwriteconfig = QLatin1String(kKwriteconfig);
  tools.dbusSend = path(QStringLiteral("dbus-send"));
  tools.environment = environment_;
  if (desktop) tools.environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), *desktop);
  tools.commandTimeoutMs = 2000;
  return tools;
}

QString DesktopSandbox::wrapper(const QString& name, const QString& real, const QString& isWrite,
                                Failure failure, int failAt) const {
  QString onFailure = QStringLiteral(":");
  switch (failure) {
    case Failure::kNone:
      break;
    case Failure::kExitBefore:
    case Failure::kEvery:
      onFailure = QStringLiteral("exit 1");
      break;
    case Failure::kExitAfter:
      onFailure = QStringLiteral("'%1' \"$@\"; exit 1").arg(real);
      break;
    case Failure::kHang:
      onFailure = QStringLiteral("exec sleep 30");
      break;
  }
  const QString condition =
      failure == Failure::kEvery ? QStringLiteral("true") : QStringLiteral("[ \"$n\" -eq %1 ]").arg(failAt);
  const QString script = QStringLiteral(
                             "#!/bin/sh\n"
                             "if %1; then\n"
                             "  n=$(( $(cat '%2' 2>/dev/null || echo 0) + 1 ))\n"
                             "  echo \"$n\" > '%2'\n"
                             "  if [ -e '%3' ]; then j=journal; else j=nojournal; fi\n"
                             "  printf '%s %s\\n' \"$j\" \"$*\" >> '%4'\n"
                             "  if %5; then %6; fi\n"
                             "fi\n"
                             "exec '%7' \"$@\"\n")
                             .arg(isWrite, path(QStringLiteral("writes.count")), journalPath(),
                                  path(QStringLiteral("writes.log")), condition, onFailure, real);
  const QString file = path(name);
  writeExecutable(file, script.toUtf8());
  return file;
}

QString DesktopSandbox::gsettingsWrapper(Failure failure, int failAt) const {
  return wrapper(QStringLiteral("gsettings"), QLatin1String(kGsettings),
                 QStringLiteral("[ \"$1\" = set ] || [ \"$1\" = reset ]"), failure, failAt);
}

QString DesktopSandbox::kwriteconfigWrapper(Failure failure, int failAt) const {
  return wrapper(QStringLiteral("kwriteconfig5"), QLatin1String(kKwriteconfig), QStringLiteral("true"),
                 failure, failAt);
}

QStringList DesktopSandbox::writeLog() const {
  return lines(path(QStringLiteral("writes.log")));
}

QStringList DesktopSandbox::sentSignals() const {
  return lines(path(QStringLiteral("signals.log")));
}

QString DesktopSandbox::run(const QString& program, const QStringList& arguments) const {
  QProcess process;
  process.setProcessEnvironment(environment_);
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForFinished(10000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << arguments.join(' ').toStdString()
                                   << ": " << process.readAllStandardError().toStdString();
  QString output = QString::fromUtf8(process.readAllStandardOutput());
  if (output.endsWith(QLatin1Char('\n'))) output.chop(1);
  return output;
}

void DesktopSandbox::gsettingsSet(const QString& schema, const QString& key, const QString& value) const {
  run(QLatin1String(kGsettings), {QStringLiteral("set"), schema, key, value});
}

QString DesktopSandbox::gsettingsGet(const QString& schema, const QString& key) const {
  return run(QLatin1String(kGsettings), {QStringLiteral("get"), schema, key});
}

Snapshot DesktopSandbox::gnomeSnapshot() const {
  Snapshot snapshot;
  for (const char* schema :
       {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
        "org.gnome.system.proxy.ftp", "org.gnome.system.proxy.socks"}) {
    const QString name = QLatin1String(schema);
    const QStringList keys =
        run(QLatin1String(kGsettings), {QStringLiteral("list-keys"), name}).split('\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(keys.isEmpty()) << schema;
    for (const QString& key : keys) snapshot[name + ' ' + key] = gsettingsGet(name, key);
  }
  return snapshot;
}

Snapshot DesktopSandbox::kdeSnapshot() const {
  Snapshot snapshot;
  QString group;
  for (const QString& line : lines(path(QStringLiteral("config/kioslaverc")))) {
    if (line.startsWith('[')) {
      group = line;
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    if (equals > 0) snapshot[group + line.left(equals)] = line.mid(equals + 1);
  }
  return snapshot;
}

void DesktopSandbox::writeKioslaverc(const QByteArray& text) const {
  QFile file(path(QStringLiteral("config/kioslaverc")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

}  // namespace vesk::linux_host::testing
