#include "tests/tools/raw_http_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::testing {
namespace {

sockaddr_in loopback(const char* address, int port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &result.sin_addr);
  return result;
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool receiveExactly(int fd, size_t count, std::string& into) {
  into.resize(count);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, into.data() + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A connected socket from `source` to 127.0.0.1:`port`, with a 20 s limit on every read; -1 on failure.
int connectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in from = loopback(source, 0);
  const sockaddr_in to = loopback("127.0.0.1", port);
  const timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

RawAnswer exchange(int fd, const std::string& request) {
  RawAnswer answer;
  if (!sendAll(fd, request)) return answer;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      answer.closed = n == 0;
      break;
    }
    answer.text.append(buffer, static_cast<size_t>(n));
  }
  if (answer.text.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::stoi(answer.text.substr(9, 3));
  return answer;
}

}  // namespace

std::string RawAnswer::head() const {
  const size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

std::string RawAnswer::body() const {
  const size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : text.substr(end + 4);
}

RawAnswer rawExchange(int port, const std::string& request, const char* source) {
  const int fd = connectFrom(source, port);
  if (fd < 0) {
    ADD_FAILURE() << "cannot connect from " << source << " to port " << port;
    return {};
  }
  RawAnswer answer = exchange(fd, request);
  ::close(fd);
  return answer;
}

RawAnswer rawExchangeThroughSocks(int socksPort, int port, const std::string& request) {
  const int fd = connectFrom("127.0.0.1", socksPort);
  if (fd < 0) {
    ADD_FAILURE() << "no SOCKS listener on port " << socksPort;
    return {};
  }
  RawAnswer answer;
  std::string reply;
  // Greeting without authentication, then CONNECT to 127.0.0.1:port.
  const std::string connect = {
      5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
  if (sendAll(fd, std::string("\x05\x01\x00", 3)) && receiveExactly(fd, 2, reply) &&
      reply == std::string("\x05\x00", 2) && sendAll(fd, connect) && receiveExactly(fd, 10, reply) &&
      reply[1] == 0) {
    answer = exchange(fd, request);
  }
  ::close(fd);
  return answer;
}

}  // namespace vesk::testing
