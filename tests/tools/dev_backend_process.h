#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>

namespace vesk::testing {

// The development backend started as a child process on a free loopback port with its own database.
// Waits until the port is bound; stops the process when destroyed.
class DevBackendProcess {
 public:
  // `databasePath` empty: a fresh database in a private temporary folder.
  explicit DevBackendProcess(QStringList options, QString databasePath = {});
  ~DevBackendProcess();
  DevBackendProcess(const DevBackendProcess&) = delete;
  DevBackendProcess& operator=(const DevBackendProcess&) = delete;

  QString baseUrl() const { return baseUrl_; }
  QString databasePath() const { return databasePath_; }
  // From --seed: the seeded account's password and authenticator secret ("" when it has none).
  std::string password(const std::string& email) const;
  std::string totpSecret(const std::string& email) const;
  // Stops the server with SIGTERM and gives its exit code.
  int stop();
  qint64 processId() const { return process_.processId(); }
  // What the server printed on its standard output so far.
  QString output() const;

 private:
  const nlohmann::json& account(const std::string& email) const;
  QString log() const;

  QTemporaryDir dir_;
  QString databasePath_;
  QString baseUrl_;
  nlohmann::json seed_;
  QProcess process_;
};

}  // namespace vesk::testing
