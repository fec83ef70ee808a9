/*
 * Serves scripted HTTP answers on loopback from one background thread. Each accepted connection is
 * read up to its announced body length, recorded, passed to the handler and closed after the
 * reply, so a slow answer holds back the next client. The recorded requests and the handler are
 * shared with the owner's thread under the mutex, while the atomic stop flag ends the loop and
 * shortens pauses.
 */
#include "tests/support/loopback_http_server.h"

#include "tests/support/loopback_socket.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace vesk::testing {
namespace {

std::string lower(std::string s) {
  // Taking unsigned char matters because tolower is undefined for negative values other than EOF,
  // which a plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

namespace net = loopback_socket;

// One send may take only part of the data, so the loop continues from the last accepted byte. A
// failed send, such as after the client hung up, ends it quietly.
void sendAll(net::Handle fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const long n = net::send(fd, data.data() + sent, data.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return {};
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = net::listenTcp(port_);
  if (listenFd_ == net::kInvalid) throw std::runtime_error("bind/listen on loopback failed");
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  // The thread uses the listening socket until it has been joined, so closing comes last.
  thread_.join();
  net::close(listenFd_);
}

std::string LoopbackHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LoopbackHttpServer::serve() {
  while (!stopping_) {
    if (!net::waitReadable(listenFd_, 50)) continue;
    const net::Handle fd = net::accept(listenFd_);
    if (fd == net::kInvalid) continue;
    handleConnection(fd);
    net::close(fd);
  }
}

void LoopbackHttpServer::handleConnection(std::intptr_t fd) {
  std::string data;
  char buffer[8192];
  size_t headerEnd = std::string::npos;
  // Returns false when the peer closes, an error occurs or nothing arrives for 5 seconds, so a
  // stalled client cannot block the server for good.
  auto readMore = [&]() {
    if (!net::waitReadable(fd, 5000)) return false;
    const long n = net::receive(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
  };
  // The last read may also bring in the start of the body, which stays in data for the length
  // check below.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore()) return;
  }

  RecordedRequest request;
  size_t lineStart = 0;
  size_t lineEnd = data.find("\r\n");
  const std::string requestLine = data.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.rfind(' ');
  request.method = requestLine.substr(0, sp1);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // index 4.
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  lineStart = lineEnd + 2;
  while (lineStart < headerEnd) {
    lineEnd = data.find("\r\n", lineStart);
    const std::string line = data.substr(lineStart, lineEnd - lineStart);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // With a blank value the search gives npos and erase clears the whole string.
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    lineStart = lineEnd + 2;
  }
  const std::string lengthText = request.header("Content-Length");
  const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
  // The 4 skips the blank-line marker. If the client stops early, the request is still recorded
  // and answered with the part that arrived.
  while (data.size() < headerEnd + 4 + length) {
    if (!readMore()) break;
  }
  request.body = data.substr(headerEnd + 4, length);

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
  }
  // The lock is already released here, so the handler may call requests() or setHandler() itself.
  const CannedResponse response = handler(request);
  pause(response.delay);
  if (!response.raw.empty()) {
    sendAll(fd, response.raw);
  } else {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    sendAll(fd, out);
  }
  pause(response.holdOpen);
}

void LoopbackHttpServer::pause(std::chrono::milliseconds duration) const {
  // Sleep in slices so a stopping server does not hang its owner.
  while (duration.count() > 0 && !stopping_) {
    // A 50 ms pause runs as 20, 20 and 10, checking stopping_ before each slice.
    const auto slice = std::min(duration, std::chrono::milliseconds(20));
    std::this_thread::sleep_for(slice);
    duration -= slice;
  }
}

}  // namespace vesk::testing
