#pragma once

// The few socket calls of the loopback test servers, over BSD sockets or Winsock (loopback_socket_posix.cpp,
// loopback_socket_win32.cpp), so that the servers also run in the Windows test programs.

#include <cstddef>
#include <cstdint>

namespace vesk::testing::loopback_socket {

using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

// A TCP socket listening on 127.0.0.1 at an ephemeral port, which is stored in `port`; kInvalid on failure.
Handle listenTcp(std::uint16_t& port);
// The next connection on `listener`, kInvalid when there is none.
Handle accept(Handle listener);
// Whether `socket` has something to read (or was closed) within `timeoutMs`.
bool waitReadable(Handle socket, int timeoutMs);
// Bytes received (0 at the end, negative on failure) and bytes sent (negative on failure).
long receive(Handle socket, char* buffer, std::size_t size);
long send(Handle socket, const char* data, std::size_t size);
void close(Handle socket);

}  // namespace vesk::testing::loopback_socket
