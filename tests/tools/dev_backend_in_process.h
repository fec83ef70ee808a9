#pragma once

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tools/dev_backend/dev_backend_server.h"
#include "tools/dev_backend/store.h"

namespace vesk::testing {

// The development backend's server inside the test process on a free loopback port, over its own database,
// with a clock that only the test moves.
class InProcessDevBackend {
 public:
  // 2027-01-15T08:00:00Z, the start of a 30-second authenticator step.
  static constexpr int64_t kStartMs = 1'800'000'000'000;

  explicit InProcessDevBackend(dev::ServerOptions options = {});
  ~InProcessDevBackend();
  InProcessDevBackend(const InProcessDevBackend&) = delete;
  InProcessDevBackend& operator=(const InProcessDevBackend&) = delete;

  QString baseUrl() const;
  int port() const { return port_; }
  int64_t nowMs() const { return now_; }
  void advance(std::chrono::milliseconds by) { now_ += by.count(); }

  void addAccount(const std::string& email, const std::string& password,
                  std::optional<std::string> totpSecret = std::nullopt);

 private:
  QTemporaryDir dir_;
  std::atomic<int64_t> now_{kStartMs};
  std::unique_ptr<dev::Store> store_;
  std::unique_ptr<dev::DevBackendServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vesk::testing
