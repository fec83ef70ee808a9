#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::dev {

struct VlessServerOptions {
  std::string v2rayPath;       // --v2ray; empty: `v2ray` found on PATH
  std::string certificateOut;  // --vless-cert-out; empty: the certificate stays in the private folder only
  // --vless-security none: ws without TLS, for a client core that cannot be told to trust the test
  // certificate (Go on Windows ignores SSL_CERT_FILE) and must never be told to skip verification.
  bool tls = true;
};

// A real VLESS server on loopback for development: Debian's v2ray run as a child process with a VLESS
// inbound over ws+tls (or plain ws) on 127.0.0.1:<free port> whose users are the backend's devices. What it forwards
// leaves from 127.0.0.2, so pages on the backend can tell tunnelled requests from direct ones.
//
// The TLS key and the document (which lists the VLESS ids) live in an owner-only temporary folder that goes
// with this object; the certificate is public and may also be written elsewhere for clients to trust.
class VlessServer {
 public:
  static constexpr char kServerName[] = "vpn.vesk.test";
  static constexpr char kAddress[] = "127.0.0.1";
  static constexpr char kWsPath[] = "/vesk-ws";
  static constexpr char kSendThrough[] = "127.0.0.2";

  using ClientIds = std::function<std::vector<std::string>()>;

  // Makes the certificate and starts v2ray with the ids `clients` gives; returns once it accepts
  // connections. Throws std::runtime_error (with a message for the developer) when v2ray cannot start.
  VlessServer(VlessServerOptions options, ClientIds clients);
  // Stops v2ray and removes the private folder.
  ~VlessServer();
  VlessServer(const VlessServer&) = delete;
  VlessServer& operator=(const VlessServer&) = delete;

  uint16_t port() const { return port_; }
  bool tls() const { return options_.tls; }
  // Where the certificate's PEM is: --vless-cert-out when given, else inside the private folder; empty
  // without TLS.
  const std::string& certificatePath() const { return certificatePath_; }

  // Rewrites the document with the ids `clients` gives now and restarts v2ray; returns once the new one
  // accepts connections. Calls are served one after the other, each reading the ids afresh.
  void reload();

 private:
  // Everything that forks or waits for the child runs on one thread that lives as long as this object:
  // the child's parent-death signal follows the thread that forked it.
  std::future<void> post(std::function<void()> task);
  void superviseLoop();
  void restart();
  void spawn();
  void stopChild();
  void noticeExit();
  void waitUntilListening();
  void shutDown();
  void removeFolder();

  VlessServerOptions options_;
  ClientIds clients_;
  std::string executable_;
  std::string folder_;
  std::string keyPath_;
  std::string documentPath_;
  std::string ownCertificatePath_;  // inside the folder
  std::string certificatePath_;
  uint16_t port_ = 0;
  pid_t child_ = -1;  // touched by the supervising thread only

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stopping_ = false;
  std::thread supervisor_;
};

}  // namespace vesk::dev
