/*
 * Runs the development backend's server on a thread of the test process: the constructor opens a
 * store in a temporary folder, binds a port and starts listening.
 */
#include "tests/tools/dev_backend_in_process.h"

#include <stdexcept>

#include "tools/dev_backend/secrets.h"

namespace vesk::testing {

InProcessDevBackend::InProcessDevBackend(dev::ServerOptions options) {
  if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
  store_ = std::make_unique<dev::Store>(dir_.filePath(QStringLiteral("backend.sqlite")).toStdString());
  // Called by the server while a test may be moving now_ from another thread, hence the atomic.
  options.clock = [this] { return now_.load(); };
  server_ = std::make_unique<dev::DevBackendServer>(*store_, std::move(options));
  port_ = server_->bindLoopback(0);
  thread_ = std::thread([this] { server_->http().listen_after_bind(); });
  // stop() is only heard once the accept loop runs.
  while (!server_->http().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: join() returns only after stop() has ended the accept loop, and both come
// before the server and store are destroyed.
InProcessDevBackend::~InProcessDevBackend() {
  server_->http().stop();
  thread_.join();
}

QString InProcessDevBackend::baseUrl() const {
  return QString::fromStdString(server_->origin());
}

void InProcessDevBackend::addAccount(const std::string& email, const std::string& password,
                                     std::optional<std::string> totpSecret) {
  store_->insertAccount(dev::Account{dev::randomUuid(), email, std::nullopt, dev::hashPassword(password),
                                     std::move(totpSecret), now_});
}

}  // namespace vesk::testing
