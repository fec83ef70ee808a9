/*
 * Lets a test talk to the tunnel service over its named pipe. ServiceClient wraps the opened
 * handle in a PipeConnection, whose callbacks queue incoming messages and note the end of the
 * connection under one mutex. Call sends a numbered request, then waits on the condition variable
 * until the queue holds the matching answer, the connection ends or time runs out. The free
 * functions build the core's configuration and the start arguments around it, and read single
 * fields out of a reply. Check connected() before sending, since the sending methods use the
 * connection without testing it.
 */
#pragma once

// A window's end of the tunnel service's pipe for the Wine tests and the connect-time benchmark: calls out,
// answers matched by their numbers, and the proxy-mode start of the sing-box document as the application
// builds it, with its inbounds on free loopback ports.

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/method_reply.h"
#include "engine/standard_codec.h"
#include "host/service/pipe_connection_win32.h"
#include "host/service/tunnel_pipe_message.h"
#include "host/service/tunnel_pipe_server_win32.h"

namespace vesk::testing {

using namespace std::chrono_literals;

// As the window opens it: a pipe whose one listening instance was just taken is waited for.
inline HANDLE OpenServicePipe() {
  // Another client can take the instance between the wait and the next open, hence the loop: ten
  // waits of up to 500 ms, about 5 seconds in all.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // SECURITY_IDENTIFICATION counts only together with SECURITY_SQOS_PRESENT; the server may then
    // learn who the client is but not act as it.
    HANDLE pipe = CreateFileW(service::kTunnelPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return pipe;
    WaitNamedPipeW(service::kTunnelPipeName, 500);
  }
  return INVALID_HANDLE_VALUE;
}

// Winsock must already be started in this process.
inline unsigned short FreeLoopbackPort() {
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in address is still zero, so the system picks a free one, which getsockname then
  // reads back.
  bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  int size = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(probe);
  return ntohs(address.sin_port);
}

// A window's connection: calls out, answers matched by their numbers.
class ServiceClient {
 public:
  ServiceClient() {
    HANDLE pipe = OpenServicePipe();
    if (pipe == INVALID_HANDLE_VALUE) return;
    connection_ = std::make_unique<service::PipeConnection>(pipe);
    connection_->Start(
        [this](std::vector<std::uint8_t> message) {
          std::lock_guard lock(mutex_);
          messages_.push_back(std::move(message));
          changed_.notify_all();
        },
        [this](bool) {
          std::lock_guard lock(mutex_);
          closed_ = true;
          changed_.notify_all();
        });
  }
  bool connected() const { return connection_ != nullptr; }
  HANDLE handle() const { return connection_->handle(); }

  // An empty result can mean a failed send, a passed limit or a closed connection.
  std::optional<MethodReply> Call(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                                  std::chrono::milliseconds limit = 30s) {
    const std::uint32_t callId = ++lastCallId_;
    if (!connection_->Send(service::EncodePipeMessage(callId, StandardCodec::encodeMethodCall(MethodCall(method, arguments))),
                           5000)) {
      return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    std::optional<MethodReply> reply;
    // The predicate runs before the first sleep, so an answer that is already queued is found at
    // once. Messages with other numbers stay queued.
    changed_.wait_for(lock, limit, [&] {
      for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        const auto framed = service::SplitPipeMessage(*it);
        if (framed && framed->callId == callId) {
          reply = StandardCodec::decodeEnvelope(framed->body);
          messages_.erase(it);
          return true;
        }
      }
      // Tested after the queue, so an answer that arrived just before the close is still returned.
      return closed_;
    });
    return reply;
  }
  // Raw bytes, as a broken or hostile client would send them.
  bool SendRaw(const std::vector<std::uint8_t>& bytes) {
    OVERLAPPED overlapped{};
    // With its own event the wait below follows this write alone; without one it would wait on the
    // pipe handle, which other I/O on it can signal too.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    BOOL done = WriteFile(connection_->handle(), bytes.data(), DWORD(bytes.size()), nullptr, &overlapped);
    // Waits to the end, because overlapped lives on this stack frame and the system uses it until
    // the write completes.
    if (!done && GetLastError() == ERROR_IO_PENDING) done = GetOverlappedResult(connection_->handle(), &overlapped, &written, TRUE);
    CloseHandle(overlapped.hEvent);
    return done != FALSE;
  }
  // True when the service ended the connection within the limit, having sent nothing.
  bool ClosedByServiceWithoutAnswer(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // An answer that came after its Call gave up is still in messages_ and makes this false.
    return changed_.wait_for(lock, limit, [&] { return closed_; }) && messages_.empty();
  }
  void Close() { connection_.reset(); }

 private:
  std::unique_ptr<service::PipeConnection> connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> messages_;
  bool closed_ = false;
  // The first call gets number 1. Changed outside mutex_, so Call belongs to one thread at a time.
  std::uint32_t lastCallId_ = 0;
};

// The sing-box document of proxy mode, as the application builds it, with its inbounds on free ports.
inline std::string ProxyDocument(unsigned short httpPort, const std::string& change = {}) {
  const unsigned short socksPort = FreeLoopbackPort(), apiPort = FreeLoopbackPort();
  // A change is picked by its exact text; any other text, like the empty default, leaves the
  // document as it is. This one moves only the http inbound, while socks stays on 127.0.0.1.
  std::string inboundListen = change == "inbound on every address" ? "0.0.0.0" : "127.0.0.1";
  std::string log = R"("log":{"level":"warn","timestamp":true})";
  // In a raw string both backslashes reach the JSON, where each pair stands for one.
  if (change == "a log file") log = R"("log":{"level":"warn","timestamp":true,"output":"C:\\Windows\\win.ini"})";
  std::string experimental = R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:)" + std::to_string(apiPort) +
                             R"(","secret":"s3cr3tS3cr3tS3cr"}})";
  if (change == "a UI download") {
    experimental = R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:)" + std::to_string(apiPort) +
                   R"(","secret":"s3cr3tS3cr3tS3cr","external_ui":"ui","external_ui_download_url":"http://127.0.0.1:1/ui.zip"}})";
  }
  return "{" + log + R"(,"dns":{"servers":[{"type":"local","tag":"local"}]},"inbounds":[{"type":"http","tag":"http-in","listen":")" +
         inboundListen + R"(","listen_port":)" + std::to_string(httpPort) +
         R"(},{"type":"socks","tag":"socks-in","listen":"127.0.0.1","listen_port":)" + std::to_string(socksPort) +
         R"(}],"outbounds":[{"type":"vless","tag":"proxy","server":"127.0.0.1","server_port":8443,"uuid":"0b6c8e1a-36a3-4b7e-9c43-0d5c2f1e7a11"},{"type":"direct","tag":"direct"}],"route":{"final":"proxy"},)" +
         experimental + "}";
}

// Pass the httpPort that went into ProxyDocument, so that the arguments and the document agree on
// it.
inline EncodableMap ProxyStart(unsigned short httpPort, const std::string& document) {
  return {{"configPath", "C:\\Users\\u\\Temp\\veskvpn_proxy.json"},
          {"configText", document},
          {"connectionMode", "proxy"},
          {"proxyCore", "sing-box"},
          {"httpProxyPort", std::int32_t(httpPort)},
          {"socksProxyPort", std::int32_t(FreeLoopbackPort())},
          {"applySystemProxy", false}};
}

// The pointer comes from reply, so keep reply alive while using it.
inline const EncodableValue* Field(const MethodReply& reply, const char* key) { return reply.value.find(key); }
// A missing reply, a missing key and a value that is not a bool all count as not connected.
inline bool IsConnected(const std::optional<MethodReply>& reply) {
  const EncodableValue* connected = reply ? Field(*reply, "connected") : nullptr;
  return connected && connected->getIf<bool>() && *connected->getIf<bool>();
}
// Empty also when there was no reply at all, so an empty code alone does not prove success.
inline std::string ErrorCode(const std::optional<MethodReply>& reply) {
  const EncodableValue* code = reply ? Field(*reply, "vpnErrorCode") : nullptr;
  return code && code->getIf<std::string>() ? *code->getIf<std::string>() : std::string();
}

}  // namespace vesk::testing
