#pragma once

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {

// One datagram the server sends back for a query.
struct DnsReply {
  QByteArray bytes;
  bool fromOtherPort = false;           // sent from a second socket, not from the server's own port
  std::chrono::milliseconds delay{0};  // wait before sending
};

// A UDP DNS server on a loopback address, on its own thread. Each query is recorded and answered with
// whatever the handler returns (nothing: the server stays silent).
class LoopbackDnsServer {
 public:
  using Handler = std::function<std::vector<DnsReply>(const QByteArray& query)>;

  // Port 0 picks a free one. Throws std::runtime_error when the address and port cannot be bound.
  LoopbackDnsServer(std::string address, uint16_t port, Handler handler);
  ~LoopbackDnsServer();
  LoopbackDnsServer(const LoopbackDnsServer&) = delete;
  LoopbackDnsServer& operator=(const LoopbackDnsServer&) = delete;

  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  std::vector<QByteArray> queries() const;
  void setHandler(Handler handler);

 private:
  void serve();

  std::string address_;
  int fd_ = -1;
  int otherFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<QByteArray> queries_;
  std::thread thread_;
};

}  // namespace vesk::testing
