/*
 * Starts the backend executable, learns its port from a file it writes, and keeps the base URL,
 * database path and parsed seed accounts for the tests. All startup work happens in the
 * constructor, which throws on failure, so the other methods can count on a backend that came up.
 * Port file, seed file and both logs share one temporary folder, and the log readers reopen their
 * file on each call.
 */
#include "tests/tools/dev_backend_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <stdexcept>

namespace vesk::testing {

// dir_ is declared before databasePath_, so the folder exists when the default path is formed.
DevBackendProcess::DevBackendProcess(QStringList options, QString databasePath)
    : databasePath_(databasePath.isEmpty() ? dir_.filePath(QStringLiteral("backend.sqlite")) : databasePath) {
  const QString portFile = dir_.filePath(QStringLiteral("port"));
  const QString seedFile = dir_.filePath(QStringLiteral("seed.json"));
  // Port 0 lets the system pick a free port; the port file then tells which.
  options << QStringLiteral("--port") << QStringLiteral("0") << QStringLiteral("--db") << databasePath_
          << QStringLiteral("--port-file") << portFile;
  const bool seeded = options.contains(QStringLiteral("--seed"));
  if (seeded) options << QStringLiteral("--seed-file") << seedFile;
  process_.setStandardOutputFile(dir_.filePath(QStringLiteral("out.log")));
  process_.setStandardErrorFile(dir_.filePath(QStringLiteral("err.log")));
  process_.start(QStringLiteral(VESK_DEV_BACKEND_PATH), options);
  if (!process_.waitForStarted(30000)) throw std::runtime_error("vesk-dev-backend did not start");

  // Seeding hashes passwords (deliberately slow); a sanitizer build on a busy machine needs time.
  QDeadlineTimer deadline(120000);
  while (!QFile::exists(portFile)) {
    // waitForFinished doubles as the pause and notices an early exit.
    if (process_.state() == QProcess::NotRunning || process_.waitForFinished(50) || deadline.hasExpired()) {
      // A throwing constructor skips the destructor, so the child is ended here.
      process_.kill();
      process_.waitForFinished(5000);
      throw std::runtime_error("vesk-dev-backend did not come up: " + log().toStdString());
    }
  }
  QFile port(portFile);
  port.open(QIODevice::ReadOnly);
  baseUrl_ = QStringLiteral("http://127.0.0.1:") + QString::fromUtf8(port.readAll()).trimmed();
  // There is no separate wait for the seed file: it must be complete once the port file appears.
  if (seeded) {
    QFile seed(seedFile);
    seed.open(QIODevice::ReadOnly);
    seed_ = nlohmann::json::parse(seed.readAll().toStdString());
  }
}

DevBackendProcess::~DevBackendProcess() {
  if (process_.state() != QProcess::NotRunning) stop();
}

// -1 means no usable exit code: killed after 30 s, or ended by a signal.
int DevBackendProcess::stop() {
  process_.terminate();
  if (!process_.waitForFinished(30000)) {
    process_.kill();
    process_.waitForFinished(5000);
    return -1;
  }
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

// Without --seed the JSON is null and at() throws.
const nlohmann::json& DevBackendProcess::account(const std::string& email) const {
  for (const auto& entry : seed_.at("accounts")) {
    if (entry.at("email") == email) return entry;
  }
  throw std::runtime_error("no seeded account " + email);
}

std::string DevBackendProcess::password(const std::string& email) const {
  return account(email).at("password").get<std::string>();
}

std::string DevBackendProcess::totpSecret(const std::string& email) const {
  const auto& secret = account(email).at("totpSecret");
  return secret.is_string() ? secret.get<std::string>() : std::string();
}

QString DevBackendProcess::output() const {
  QFile out(dir_.filePath(QStringLiteral("out.log")));
  out.open(QIODevice::ReadOnly);
  return QString::fromUtf8(out.readAll());
}

QString DevBackendProcess::log() const {
  QFile err(dir_.filePath(QStringLiteral("err.log")));
  err.open(QIODevice::ReadOnly);
  return QString::fromUtf8(err.readAll());
}

}  // namespace vesk::testing
