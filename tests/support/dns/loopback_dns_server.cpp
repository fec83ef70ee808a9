/*
 * Answers UDP queries on a background thread with whatever the current handler returns. The
 * constructor binds both sockets before starting the thread, and the destructor joins it before
 * closing them. The query log and the handler are shared with the owner's thread under one mutex.
 */
#include "tests/support/dns/loopback_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vesk::testing {
namespace {

int bindUdp(const std::string& address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port));
  }
  return fd;
}

}  // namespace

LoopbackDnsServer::LoopbackDnsServer(std::string address, uint16_t port, Handler handler)
    : address_(std::move(address)), handler_(std::move(handler)) {
  fd_ = bindUdp(address_, port);
  // Port 0 lets the system choose, so replies from this socket carry a source port different from
  // the one queried.
  otherFd_ = bindUdp(address_, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackDnsServer::~LoopbackDnsServer() {
  stopping_ = true;
  thread_.join();
  ::close(fd_);
  ::close(otherFd_);
}

std::vector<QByteArray> LoopbackDnsServer::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

void LoopbackDnsServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LoopbackDnsServer::serve() {
  while (!stopping_) {
    pollfd entry{fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long an idle server takes to notice stopping_.
    if (::poll(&entry, 1, 20) <= 0) continue;
    char buffer[4096];
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (n < 0) continue;
    const QByteArray query(buffer, n);
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      queries_.push_back(query);
      // Calling a copy after the lock is released lets a handler use queries() or setHandler()
      // without deadlocking on the mutex.
      handler = handler_;
    }
    for (const DnsReply& reply : handler ? handler(query) : std::vector<DnsReply>{}) {
      // The wait blocks the whole loop, so delays within one answer add up and later queries stay
      // in the socket buffer.
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      ::sendto(reply.fromOtherPort ? otherFd_ : fd_, reply.bytes.constData(), size_t(reply.bytes.size()), 0,
               reinterpret_cast<sockaddr*>(&peer), peerLength);
    }
  }
}

}  // namespace vesk::testing
