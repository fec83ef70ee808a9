#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/dev_backend/store.h"

namespace vesk::dev {

struct ServerOptions {
  std::chrono::milliseconds answerDelay{0};     // --delay-ms: every answer waits this long
  bool failWithHtml = false;                    // --fail-html: every /api request gets a 502 HTML page
  std::chrono::milliseconds cryptoDelay{5000};  // --crypto-delay-ms: when a crypto transfer "arrives"
  bool subscriptionUrls = false;                // --subscription-url: configs carry /sub/<token>
  uint16_t vlessPort = 443;                     // --vless-port: port in the VLESS links
  bool xhttp = false;                           // --xhttp: links use the xhttp transport (Xray only)
  bool devicesNeedSubscription = false;         // --devices-need-subscription: no device without one
};

// The routes of the development backend over a Store. The links it hands out point at 127.0.0.1 only.
class DevBackendServer {
 public:
  DevBackendServer(Store& store, ServerOptions options);

  httplib::Server& http() { return server_; }
  // The origin of this server once bound ("http://127.0.0.1:PORT"), used in the links it answers.
  void setOrigin(std::string origin) { origin_ = std::move(origin); }

 private:
  void routes();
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

  nlohmann::ordered_json sessionAnswer(const Account& account);
  nlohmann::ordered_json configAnswer(const Device& device);
  std::string vlessLink(const Device& device);
  int completeArrivedCrypto(const std::string& userId);
  bool transferArrived(const Payment& payment, int64_t now) const;

  Store& store_;
  ServerOptions options_;
  std::string origin_ = "http://127.0.0.1:3002";
  std::string realityPublicKey_;
  std::string realityShortId_;
  httplib::Server server_;
};

}  // namespace vesk::dev
