/*
 * Keeps accounts, tokens, devices, subscriptions and payments in one SQLite database over a single
 * connection. The query and update methods take mutex_, prepare a local Statement, bind values in
 * placeholder order, step it, and copy rows out, so results outlive the statement. The lock covers
 * whole methods because error text and change counts belong to the connection and would otherwise
 * mix between threads. completePayment alone uses an explicit transaction, since its writes must
 * succeed together.
 */
#include "tools/dev_backend/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "tools/dev_backend/private_file.h"

namespace vesk::dev {

namespace {

constexpr char kSchema[] = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT, password_hash TEXT NOT NULL,
  totp_secret TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES accounts(id), kind INTEGER NOT NULL,
  expires_at INTEGER, failures INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS totp_steps (
  user_id TEXT PRIMARY KEY REFERENCES accounts(id), last_step INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES accounts(id), name TEXT NOT NULL,
  device_key TEXT NOT NULL, vless_user_id TEXT NOT NULL, subscription_token TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS subscriptions (
  user_id TEXT PRIMARY KEY REFERENCES accounts(id), plan TEXT NOT NULL, started_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS payments (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES accounts(id), plan TEXT NOT NULL, method TEXT NOT NULL,
  currency TEXT NOT NULL, amount TEXT NOT NULL, status TEXT NOT NULL, device_display TEXT NOT NULL,
  wallet TEXT NOT NULL, comment TEXT NOT NULL, created_at INTEGER NOT NULL, completed_at INTEGER);
)sql";

// The order of these lists is a contract: the read functions take columns by number and the
// inserts bind in the same order. Adding or moving a column means changing the list, the
// placeholders, the binds and the reader together.
constexpr char kPaymentColumns[] =
    "id, user_id, plan, method, currency, amount, status, device_display, wallet, comment, created_at, "
    "completed_at";
constexpr char kDeviceColumns[] =
    "id, user_id, name, device_key, vless_user_id, subscription_token, created_at";
constexpr char kAccountColumns[] = "id, email, name, password_hash, totp_secret, created_at";

}  // namespace

// One prepared statement; values are bound by position, never pasted into the SQL text.
class Store::Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& bind(const std::string& value) {
    // SQLite parameters count from 1, hence the increment before use. SQLITE_TRANSIENT makes
    // SQLite copy the text, so a temporary may be bound.
    check(sqlite3_bind_text(stmt_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(const char* value) { return bind(std::string(value)); }
  Statement& bind(int64_t value) {
    check(sqlite3_bind_int64(stmt_, ++index_, value));
    return *this;
  }
  Statement& bind(const std::optional<std::string>& value) {
    if (!value) {
      check(sqlite3_bind_null(stmt_, ++index_));
      return *this;
    }
    return bind(*value);
  }
  Statement& bind(const std::optional<int64_t>& value) {
    if (!value) {
      check(sqlite3_bind_null(stmt_, ++index_));
      return *this;
    }
    return bind(*value);
  }

  // True means a row is ready to read, false that the statement has finished; anything else, a
  // constraint violation included, throws.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
  }
  // Raw code for insertAccount, which must tell a constraint violation from other errors.
  int stepResult() { return sqlite3_step(stmt_); }

  std::string text(int column) const {
    // The text call comes before the byte count, which then measures the UTF-8 form. NULL becomes
    // an empty string here; optionalText keeps the two apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::optional<std::string> optionalText(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  }
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<int64_t> optionalInteger(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() { throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_)); }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int index_ = 0;
};

namespace {

Account readAccount(const auto& s) {
  return Account{s.text(0), s.text(1), s.optionalText(2), s.text(3), s.optionalText(4), s.integer(5)};
}
Device readDevice(const auto& s) {
  return Device{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.integer(6)};
}
Payment readPayment(const auto& s) {
  return Payment{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4),     s.text(5),
                 s.text(6), s.text(7), s.text(8), s.text(9), s.integer(10), s.optionalInteger(11)};
}

}  // namespace

Store::Store(const std::string& path) {
  // Password hashes and authenticator secrets live here: the file is owner-only before SQLite writes to
  // it (its journal files take the same mode), and SQLite refuses a link in its place.
  preparePrivateFile(path);
  // No SQLITE_OPEN_CREATE: preparePrivateFile has already made the file, so SQLite does not create
  // the database with a mode of its own.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  exec(kSchema);
}

Store::~Store() {
  // Closing succeeds only with no statement left open, which holds because each Statement is a
  // local or temporary of one method.
  sqlite3_close(db_);
}

// Takes no lock itself: completePayment calls it with mutex_ held. The error text is SQLite's
// allocation, so it is copied and then freed with sqlite3_free.
void Store::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("sqlite: " + message);
  }
}

// Stores the fallback on first use and returns the stored value from then on: once a key holds
// "a", a call with fallback "b" still gives "a".
std::string Store::meta(const std::string& key, const std::string& fallback) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT OR IGNORE INTO meta (key, value) VALUES (?, ?)").bind(key).bind(fallback).step();
  Statement s(db_, "SELECT value FROM meta WHERE key = ?");
  s.bind(key);
  return s.step() ? s.text(0) : fallback;
}

bool Store::insertAccount(const Account& a) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("INSERT INTO accounts (") + kAccountColumns + ") VALUES (?, ?, ?, ?, ?, ?)");
  s.bind(a.id).bind(a.email).bind(a.name).bind(a.passwordHash).bind(a.totpSecret).bind(a.createdAt);
  const int rc = s.stepResult();
  if (rc == SQLITE_DONE) return true;
  // The low byte is the primary code: an extended unique violation, 2067, gives 19,
  // SQLITE_CONSTRAINT. False therefore covers a taken id as well as a taken email.
  if (rc == SQLITE_CONSTRAINT || (rc & 0xff) == SQLITE_CONSTRAINT) return false;
  throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
}

std::optional<Account> Store::accountByEmail(const std::string& email) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE email = ?");
  s.bind(email);
  if (!s.step()) return std::nullopt;
  return readAccount(s);
}

std::optional<Account> Store::accountById(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?");
  s.bind(id);
  if (!s.step()) return std::nullopt;
  return readAccount(s);
}

void Store::setPasswordHash(const std::string& userId, const std::string& hash) {
  std::lock_guard lock(mutex_);
  Statement(db_, "UPDATE accounts SET password_hash = ? WHERE id = ?").bind(hash).bind(userId).step();
}

void Store::setTotpSecret(const std::string& userId, const std::string& secret) {
  std::lock_guard lock(mutex_);
  Statement(db_, "UPDATE accounts SET totp_secret = ? WHERE id = ?").bind(secret).bind(userId).step();
}

// The failure count starts at 0 through the column default. A repeated hash or a user id without
// an account throws.
void Store::insertToken(const std::string& tokenHash, const std::string& userId, TokenKind kind,
                        int64_t expiresAt) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO tokens (token_hash, user_id, kind, expires_at) VALUES (?, ?, ?, ?)")
      .bind(tokenHash)
      .bind(userId)
      .bind(static_cast<int64_t>(kind))
      .bind(expiresAt)
      .step();
}

// Hash and kind must both match, and the time comparison is strict: a token with expires_at 1000
// works at 999 and is refused at 1000.
std::optional<std::string> Store::userForToken(const std::string& tokenHash, TokenKind kind, int64_t now) {
  std::lock_guard lock(mutex_);
  // Every token has an end; one without (kept by an earlier version) opens nothing.
  Statement s(db_, "SELECT user_id FROM tokens WHERE token_hash = ? AND kind = ? AND expires_at > ?");
  s.bind(tokenHash).bind(static_cast<int64_t>(kind)).bind(now);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// The update runs first so that the delete sees the new count. With limit 3, the first two
// failures leave the token in place and the third removes it. An unknown hash touches nothing.
void Store::countFailure(const std::string& tokenHash, int limit) {
  std::lock_guard lock(mutex_);
  Statement(db_, "UPDATE tokens SET failures = failures + 1 WHERE token_hash = ?").bind(tokenHash).step();
  Statement(db_, "DELETE FROM tokens WHERE token_hash = ? AND failures >= ?")
      .bind(tokenHash)
      .bind(static_cast<int64_t>(limit))
      .step();
}

// Accepts a step only if it is later than the last one claimed. With last_step 100, claiming 101
// returns true; claiming 101 again, or 99, fails the WHERE and returns false. A user's first claim
// inserts the row and succeeds. Check and write are one statement, leaving no gap between them.
bool Store::claimTotpStep(const std::string& userId, int64_t step) {
  std::lock_guard lock(mutex_);
  Statement(db_,
            "INSERT INTO totp_steps (user_id, last_step) VALUES (?, ?) ON CONFLICT(user_id) DO UPDATE SET "
            "last_step = excluded.last_step WHERE excluded.last_step > totp_steps.last_step")
      .bind(userId)
      .bind(step)
      .step();
  // Counts rows changed by the latest write on this connection, so it must be read under the same
  // lock.
  return sqlite3_changes(db_) == 1;
}

void Store::deleteToken(const std::string& tokenHash) {
  std::lock_guard lock(mutex_);
  Statement(db_, "DELETE FROM tokens WHERE token_hash = ?").bind(tokenHash).step();
}

void Store::insertDevice(const Device& d) {
  std::lock_guard lock(mutex_);
  Statement(db_, std::string("INSERT INTO devices (") + kDeviceColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(d.id)
      .bind(d.userId)
      .bind(d.name)
      .bind(d.deviceKey)
      .bind(d.vlessUserId)
      .bind(d.subscriptionToken)
      .bind(d.createdAt)
      .step();
}

std::vector<Device> Store::devices(const std::string& userId) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kDeviceColumns +
                       " FROM devices WHERE user_id = ? ORDER BY created_at, rowid");
  s.bind(userId);
  std::vector<Device> result;
  while (s.step()) result.push_back(readDevice(s));
  return result;
}

// Covers devices of all users, whatever their subscription. Duplicates are merged, and the sort
// gives equal sets equal lists.
std::vector<std::string> Store::allVlessUserIds() {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT DISTINCT vless_user_id FROM devices ORDER BY vless_user_id");
  std::vector<std::string> result;
  while (s.step()) result.push_back(s.text(0));
  return result;
}

// Matching the owner too makes another user's device id look the same as an unknown one: nullopt.
std::optional<Device> Store::device(const std::string& userId, const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE user_id = ? AND id = ?");
  s.bind(userId).bind(id);
  if (!s.step()) return std::nullopt;
  return readDevice(s);
}

std::optional<Device> Store::deviceBySubscriptionToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE subscription_token = ?");
  s.bind(token);
  if (!s.step()) return std::nullopt;
  return readDevice(s);
}

// Returns a lapsed subscription too; callers that need a running one have to compare its end with
// the current time.
std::optional<Subscription> Store::subscription(const std::string& userId) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT plan, started_at, expires_at FROM subscriptions WHERE user_id = ?");
  s.bind(userId);
  if (!s.step()) return std::nullopt;
  return Subscription{s.text(0), s.integer(1), s.integer(2)};
}

void Store::insertPayment(const Payment& p) {
  std::lock_guard lock(mutex_);
  Statement(db_, std::string("INSERT INTO payments (") + kPaymentColumns +
                     ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(p.id)
      .bind(p.userId)
      .bind(p.plan)
      .bind(p.method)
      .bind(p.currency)
      .bind(p.amount)
      .bind(p.status)
      .bind(p.deviceDisplay)
      .bind(p.wallet)
      .bind(p.comment)
      .bind(p.createdAt)
      .bind(p.completedAt)
      .step();
}

std::optional<Payment> Store::payment(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kPaymentColumns + " FROM payments WHERE id = ?");
  s.bind(id);
  if (!s.step()) return std::nullopt;
  return readPayment(s);
}

// Newest first, with the higher rowid ahead on a tie. A limit of 0 gives no rows, and SQLite
// treats a negative one as no limit.
std::vector<Payment> Store::payments(const std::string& userId, int limit) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kPaymentColumns +
                       " FROM payments WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?");
  s.bind(userId).bind(static_cast<int64_t>(limit));
  std::vector<Payment> result;
  while (s.step()) result.push_back(readPayment(s));
  return result;
}

std::vector<Payment> Store::pendingCryptoPayments(const std::string& userId) {
  std::lock_guard lock(mutex_);
  Statement s(db_, std::string("SELECT ") + kPaymentColumns +
                       " FROM payments WHERE user_id = ? AND method = 'crypto' AND status = 'pending'");
  s.bind(userId);
  std::vector<Payment> result;
  while (s.step()) result.push_back(readPayment(s));
  return result;
}

// Marks the payment completed and grants its days as one unit: both are stored or neither. A
// second call for the same id finds it completed and returns before adding days. The length comes
// from the caller's `days`, not from the stored plan.
Completion Store::completePayment(const std::string& id, int64_t now, int days) {
  std::lock_guard lock(mutex_);
  // IMMEDIATE takes the write lock before the status is read, so another connection cannot
  // complete the same payment in between. A failed BEGIN leaves nothing to roll back, hence its
  // place outside the try.
  exec("BEGIN IMMEDIATE");
  try {
    Statement s(db_, "SELECT user_id, plan, status FROM payments WHERE id = ?");
    s.bind(id);
    if (!s.step()) {
      // Ends the transaction before returning; were it left open, the next BEGIN on this
      // connection would fail.
      exec("ROLLBACK");
      return Completion::kNotFound;
    }
    const std::string userId = s.text(0);
    const std::string plan = s.text(1);
    if (s.text(2) == "completed") {
      exec("ROLLBACK");
      return Completion::kAlreadyCompleted;
    }
    Statement(db_, "UPDATE payments SET status = 'completed', completed_at = ? WHERE id = ?")
        .bind(now)
        .bind(id)
        .step();

    // A running subscription is extended from its end; a lapsed one starts again now.
    Statement current(db_, "SELECT started_at, expires_at FROM subscriptions WHERE user_id = ?");
    current.bind(userId);
    int64_t startedAt = now;
    int64_t from = now;
    if (current.step() && current.integer(1) > now) {
      startedAt = current.integer(0);
      from = current.integer(1);
    }
    // Milliseconds, widened first because 30 days is 2592000000, beyond a 32-bit int. With now at
    // 1000000000 and an end at 1500000000, 30 days give 4092000000; a lapsed subscription gives
    // 3592000000.
    const int64_t expiresAt = from + static_cast<int64_t>(days) * 86400000;
    Statement(db_,
              "INSERT INTO subscriptions (user_id, plan, started_at, expires_at) VALUES (?, ?, ?, ?) "
              "ON CONFLICT(user_id) DO UPDATE SET plan = excluded.plan, started_at = excluded.started_at, "
              "expires_at = excluded.expires_at")
        .bind(userId)
        .bind(plan)
        .bind(startedAt)
        .bind(expiresAt)
        .step();
    exec("COMMIT");
    return Completion::kCompleted;
  } catch (...) {
    // Undoes the status change when a later step throws, so the payment is not left completed
    // without its days.
    exec("ROLLBACK");
    throw;
  }
}

}  // namespace vesk::dev
