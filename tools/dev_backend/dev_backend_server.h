#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/dev_backend/attempt_limiter.h"
#include "tools/dev_backend/store.h"

namespace vesk::dev {

class VlessServer;

struct ServerOptions {
  std::chrono::milliseconds answerDelay{0};     // --delay-ms: every answer waits this long
  bool failWithHtml = false;                    // --fail-html: every /api request gets a 502 HTML page
  std::chrono::milliseconds cryptoDelay{5000};  // --crypto-delay-ms: when a crypto transfer "arrives"
  bool subscriptionUrls = false;                // --subscription-url: configs carry /sub/<token>
  uint16_t vlessPort = 443;                     // --vless-port: port in the VLESS links
  bool xhttp = false;                           // --xhttp: links use the xhttp transport (Xray only)
  bool devicesNeedSubscription = false;         // --devices-need-subscription: no device without one
  // --sign-in-limit: failed sign-ins per account and per address within the window, then 429 until the
  // oldest of them has left it.
  int signInLimit = 10;
  std::chrono::milliseconds signInWindow{std::chrono::minutes(1)};
  std::chrono::milliseconds sessionLifetime{std::chrono::hours(24 * 30)};  // --session-days
  std::function<int64_t()> clock;  // milliseconds since the Unix epoch; the system clock when empty
  // --vless-server: links point at this real server, and a new device is added to it before the answer.
  VlessServer* vlessServer = nullptr;
};

// The routes of the development backend over a Store. The links it hands out point at 127.0.0.1 only.
// Its check pages tell requests that came through the development VLESS server (whose traffic leaves from
// 127.0.0.2) from direct ones.
class DevBackendServer {
 public:
  DevBackendServer(Store& store, ServerOptions options);

  httplib::Server& http() { return server_; }
  // Binds 127.0.0.1:`port` (0: a free port) and gives the bound port; throws when it cannot. Requests are
  // answered only when their Host header names this address, links point at it.
  int bindLoopback(int port);
  // The origin of this server once bound ("http://127.0.0.1:PORT").
  const std::string& origin() const { return origin_; }

 private:
  void routes();
  int64_t now() const;
  bool refusedBeforeReading(const httplib::Request& request, httplib::Response& response) const;
  bool signInRefused(const std::vector<std::string>& keys, httplib::Response& response);
  std::optional<Account> sessionAccount(const httplib::Request& request, httplib::Response& response);

  void registerAccount(const httplib::Request& request, httplib::Response& response);
  void login(const httplib::Request& request, httplib::Response& response);
  void verifyTotp(const httplib::Request& request, httplib::Response& response);
  void me(const httplib::Request& request, httplib::Response& response);
  void logout(const httplib::Request& request, httplib::Response& response);
  void listClients(const httplib::Request& request, httplib::Response& response);
  void createClient(const httplib::Request& request, httplib::Response& response);
  void clientConfig(const httplib::Request& request, httplib::Response& response);
  void subscriptionDocument(const httplib::Request& request, httplib::Response& response);
  void plans(const httplib::Request& request, httplib::Response& response);
  void currentSubscription(const httplib::Request& request, httplib::Response& response);
  void paymentHistory(const httplib::Request& request, httplib::Response& response);
  void createCardPayment(const httplib::Request& request, httplib::Response& response);
  void cardPage(const httplib::Request& request, httplib::Response& response);
  void completeCardPage(const httplib::Request& request, httplib::Response& response);
  void createCryptoPayment(const httplib::Request& request, httplib::Response& response);
  void checkCryptoNow(const httplib::Request& request, httplib::Response& response);
  void confirmCryptoPayment(const httplib::Request& request, httplib::Response& response);
  void vpnCheck(const httplib::Request& request, httplib::Response& response);
  void vpnOnly(const httplib::Request& request, httplib::Response& response);
  void vpnOnlyBytes(const httplib::Request& request, httplib::Response& response);

  nlohmann::ordered_json sessionAnswer(const Account& account);
  nlohmann::ordered_json configAnswer(const Device& device);
  std::string vlessLink(const Device& device);
  int completeArrivedCrypto(const std::string& userId);
  bool transferArrived(const Payment& payment, int64_t at) const;

  Store& store_;
  ServerOptions options_;
  std::string origin_ = "http://127.0.0.1:3002";
  std::string host_ = "127.0.0.1:3002";  // the Host header a request must carry
  AttemptLimiter signIns_;
  std::string realityPublicKey_;
  std::string realityShortId_;
  httplib::Server server_;
};

}  // namespace vesk::dev
