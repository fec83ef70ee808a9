#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace vesk::dev {

// Times are milliseconds since the Unix epoch.
struct Account {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::string passwordHash;
  std::optional<std::string> totpSecret;  // base32
  int64_t createdAt = 0;
};

struct Device {
  std::string id;
  std::string userId;
  std::string name;
  std::string deviceKey;  // the client's "X-Device-Id", may be empty
  std::string vlessUserId;
  std::string subscriptionToken;  // the unguessable part of /sub/<token>
  int64_t createdAt = 0;
};

struct Subscription {
  std::string plan;
  int64_t startedAt = 0;
  int64_t expiresAt = 0;
};

struct Payment {
  std::string id;
  std::string userId;
  std::string plan;
  std::string method;    // "yookassa" or "crypto"
  std::string currency;  // "RUB", "USDT", "TON"
  std::string amount;    // JSON number text
  std::string status;    // "pending" or "completed"
  std::string deviceDisplay;
  std::string wallet;
  std::string comment;
  int64_t createdAt = 0;
  std::optional<int64_t> completedAt;
};

enum class TokenKind { kSession, kSecondStep };

enum class Completion { kCompleted, kAlreadyCompleted, kNotFound };

// Everything the backend keeps, in one SQLite file. Every statement is prepared with bound values; one
// connection behind a mutex serves the server's worker threads.
class Store {
 public:
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::string meta(const std::string& key, const std::string& fallback);  // stores the fallback when absent

  bool insertAccount(const Account& account);  // false when the e-mail is taken
  std::optional<Account> accountByEmail(const std::string& email);
  std::optional<Account> accountById(const std::string& id);
  void setPasswordHash(const std::string& userId, const std::string& hash);
  void setTotpSecret(const std::string& userId, const std::string& secret);

  void insertToken(const std::string& tokenHash, const std::string& userId, TokenKind kind,
                   int64_t expiresAt);
  std::optional<std::string> userForToken(const std::string& tokenHash, TokenKind kind, int64_t now);
  // Counts a failed second step; the token goes after `limit` failures.
  void countFailure(const std::string& tokenHash, int limit);
  void deleteToken(const std::string& tokenHash);
  // Records that the account signed in with the authenticator code of `step`; false when that step or a
  // later one was used already (a code is good for one sign-in).
  bool claimTotpStep(const std::string& userId, int64_t step);

  void insertDevice(const Device& device);
  std::vector<Device> devices(const std::string& userId);
  std::optional<Device> device(const std::string& userId, const std::string& id);
  std::optional<Device> deviceBySubscriptionToken(const std::string& token);
  std::vector<std::string> allVlessUserIds();  // of every account's devices

  std::optional<Subscription> subscription(const std::string& userId);

  void insertPayment(const Payment& payment);
  std::optional<Payment> payment(const std::string& id);
  std::vector<Payment> payments(const std::string& userId, int limit);  // newest first
  std::vector<Payment> pendingCryptoPayments(const std::string& userId);
  // Marks a pending payment completed and extends its account's subscription by `days`, in one transaction.
  Completion completePayment(const std::string& id, int64_t now, int days);

 private:
  class Statement;
  void exec(const char* sql);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace vesk::dev
