#pragma once

#include <string>

namespace vesk::testing {

// One HTTP exchange over a plain socket, the request sent exactly as given; the answer is read until the
// server closes the connection or 20 s pass.
struct RawAnswer {
  int status = 0;       // 0: no HTTP answer arrived
  std::string text;     // head and body as received
  bool closed = false;  // the server ended the connection after answering

  std::string head() const;  // up to the blank line, without it
  std::string body() const;
};

// Connects to 127.0.0.1:`port` from `source` (any 127.x.y.z address).
RawAnswer rawExchange(int port, const std::string& request, const char* source = "127.0.0.1");
// Connects to 127.0.0.1:`port` through the SOCKS5 listener on 127.0.0.1:`socksPort` (no authentication).
// A listener that refuses or hangs up gives an answer without status.
RawAnswer rawExchangeThroughSocks(int socksPort, int port, const std::string& request);

}  // namespace vesk::testing
