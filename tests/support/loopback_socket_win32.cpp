#include "tests/support/loopback_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace vesk::testing::loopback_socket {
namespace {

// Winsock needs one WSAStartup per process before the first socket; it stays up until exit.
bool startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET native(Handle socket) { return static_cast<SOCKET>(socket); }

int clampedSize(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

}  // namespace

Handle listenTcp(std::uint16_t& port) {
  if (!startWinsock()) return kInvalid;
  // Not inheritable: a child process started by a test must not hold the listener.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kInvalid;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int length = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::closesocket(s);
    return kInvalid;
  }
  port = ntohs(addr.sin_port);
  return static_cast<Handle>(s);
}

Handle accept(Handle listener) {
  const SOCKET s = ::accept(native(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kInvalid : static_cast<Handle>(s);
}

bool waitReadable(Handle socket, int timeoutMs) {
  WSAPOLLFD entry{native(socket), POLLRDNORM, 0};
  return WSAPoll(&entry, 1, timeoutMs) > 0;
}

long receive(Handle socket, char* buffer, std::size_t size) {
  return ::recv(native(socket), buffer, clampedSize(size), 0);
}

long send(Handle socket, const char* data, std::size_t size) {
  return ::send(native(socket), data, clampedSize(size), 0);
}

void close(Handle socket) { ::closesocket(native(socket)); }

}  // namespace vesk::testing::loopback_socket
