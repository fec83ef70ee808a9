#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::testing {

// One request as it arrived, with headers in their order on the wire.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header with that name (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
};

struct CannedResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering
  // When set, these bytes go out instead of the answer above (status line, headers and body as written),
  // so a test can announce one length and send another.
  std::string raw = {};
  std::chrono::milliseconds holdOpen{0};  // keep the connection open this long after answering
};

// An answer written byte for byte, for framing the formatted answers cannot express (a length that the
// body does not keep, a cut chunk), optionally with the connection held open afterwards.
inline CannedResponse rawResponse(std::string bytes, std::chrono::milliseconds holdOpen = {}) {
  CannedResponse response;
  response.raw = std::move(bytes);
  response.holdOpen = holdOpen;
  return response;
}

// A tiny HTTP/1.1 server on 127.0.0.1 with an ephemeral port, on its own thread, independent of any
// event loop. Each connection carries one request and is closed after the answer.
class LoopbackHttpServer {
 public:
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  std::vector<RecordedRequest> requests() const;
  void setHandler(Handler handler);

 private:
  void serve();
  void handleConnection(std::intptr_t fd);
  void pause(std::chrono::milliseconds duration) const;

  std::intptr_t listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace vesk::testing
