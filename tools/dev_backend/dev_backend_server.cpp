/*
 * Serves a development HTTP backend on loopback: accounts, two-step sign-in, VPN client links,
 * simulated payments, and pages reachable only through the VLESS server. The constructor takes the
 * link keys from the store and registers the routes; bindLoopback then sets the host and origin
 * that the Host check and the generated addresses use, so it must succeed before requests are
 * served. A request passes the head checks in the pre-routing handler and then reaches its route's
 * handler, which works on the shared store. When jsonBody, sessionAccount or signInRefused turns a
 * request down, it has already written the answer, and the handler just returns.
 */
#include "tools/dev_backend/dev_backend_server.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <iostream>
#include <thread>

#include "tools/dev_backend/plan_catalog.h"
#include "tools/dev_backend/secrets.h"
#include "tools/dev_backend/totp.h"
#include "tools/dev_backend/vless_server.h"

namespace vesk::dev {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr char kJsonType[] = "application/json; charset=utf-8";
// The time between an accepted password and the TOTP code, in milliseconds as now() returns them:
// 300000.
constexpr int64_t kSecondStepLifetimeMs = 5 * 60 * 1000;
constexpr int kSecondStepAttempts = 5;
// Measured in code points by codePoints, not in bytes.
constexpr size_t kMinPasswordLength = 8;
constexpr int kMaxDevices = 5;
constexpr int kDefaultHistory = 20;
constexpr int kMaxHistory = 100;
// Request bodies are small JSON objects and one form field.
constexpr size_t kMaxRequestBody = 64 * 1024;
constexpr char kLoopbackAddress[] = "127.0.0.1";
// The most /vpn-only/bytes hands out in one answer (a throughput measurement's download).
constexpr uint64_t kMaxPatternBytes = 64ull * 1024 * 1024;
constexpr size_t kPatternChunk = 64 * 1024;
// Byte i of /vpn-only/bytes is i mod 251: a prime period never lines up with buffer sizes, so a lost or
// repeated block shows.
constexpr unsigned kPatternPeriod = 251;
constexpr char kTextType[] = "text/plain; charset=utf-8";
// Demonstration wallets: nothing is ever sent to them, the transfer "arrives" after the configured delay.
constexpr char kUsdtWallet[] = "TVeskDevWa11etLocalOnlyNotReal0001";
constexpr char kTonWallet[] = "UQVeskDevWalletLocalOnlyNotReal_0000000000000001";

const char* const kUnauthorized = "Требуется авторизация";
const char* const kBadJson = "Неверный формат запроса";
const char* const kBadCredentials = "Неверный email или пароль";
const char* const kBadEmail = "Укажите корректный email";
// The 8 here repeats kMinPasswordLength, so the two have to change together.
const char* const kShortPassword = "Пароль должен быть не короче 8 символов";
const char* const kEmailTaken = "Пользователь с таким email уже существует";
const char* const kSecondStepExpired = "Время входа истекло, войдите заново";
const char* const kBadCode = "Неверный код";
// Sent instead of kBadCode when the code matches but its time step was claimed before.
const char* const kCodeUsed = "Этот код уже использован. Дождитесь следующего кода в приложении.";
const char* const kTooManySignIns = "Слишком много попыток входа. Попробуйте снова через минуту.";
const char* const kWrongHost = "Неверный адрес сервера в запросе (заголовок Host)";
const char* const kBodyTooLarge = "Слишком большой запрос";
const char* const kLengthRequired = "Запрос без длины тела (Content-Length) не принимается";
const char* const kUnknownPlan = "Неизвестный тариф";
const char* const kUnknownCurrency = "Поддерживаются только USDT и TON";
const char* const kPaymentNotFound = "Платёж не найден";
const char* const kTransferPending = "Перевод ещё не поступил. Попробуйте позже.";
const char* const kDeviceLimit = "Достигнут предел устройств";
const char* const kNoSubscription = "Нет активной подписки";
const char* const kNotFound = "Не найдено";
const char* const kVpnOnlyBody = "VeskVPN: эта страница открыта через VPN-сервер\n";

// Wall-clock time rather than a steady clock, because these values are stored as creation and
// expiry times and printed as dates.
int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Formats UTC. gmtime_r works in whole seconds, so the milliseconds are split off and printed
// separately: 1500 gives 1970-01-01T00:00:01.500Z. It fills the caller's tm instead of a shared
// static one, which matters with several worker threads.
std::string isoTime(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a
  // terminating zero, which the + 1 makes room for. For 32 bytes that is 4 * 11 + 1 = 45; the
  // returned count of 44 leaves the zero out of the string.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The value goes into a link's query string, where '+', '/' and '=' can be misread, so the
// URL-safe alphabet is used and the padding dropped. 32 bytes encode to 44 characters with one
// '=', which leaves 43.
std::string randomKeyBase64Url() {
  std::string bytes(32, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  std::string text = base64(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Works in one pass over the input, so the '&' of an entity added here is not escaped a second
// time. Both quote characters are covered, which makes the result usable inside attribute values
// as well as in text.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

size_t codePoints(const std::string& utf8) {
  size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each character counts once
  // at its lead byte: "Пароль" is 12 bytes and counts as 6.
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

// ordered_json keeps the members in the order in which the handlers list them; plain json would
// sort them by name.
void sendJson(httplib::Response& response, int status, const ordered_json& body) {
  response.status = status;
  response.set_content(body.dump(), kJsonType);
}

// Returns void, which lets a handler answer and leave in one statement: return sendError(...).
void sendError(httplib::Response& response, int status, const char* message) {
  sendJson(response, status, ordered_json{{"error", message}});
}

// Only the title is escaped here. The body is inserted as markup, so callers must pass stored
// values through htmlEscape before putting them in it.
void sendHtml(httplib::Response& response, int status, const std::string& title, const std::string& body) {
  response.status = status;
  response.set_content("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" +
                           htmlEscape(title) + "</title></head><body>\n" + body + "\n</body></html>\n",
                       "text/html; charset=utf-8");
}

// The request's JSON object, or an answered 400.
std::optional<json> jsonBody(const httplib::Request& request, httplib::Response& response) {
  // The false turns parse exceptions off: malformed text comes back as a discarded value and is
  // answered with 400, instead of ending in the exception handler's 500. Valid JSON that is not an
  // object is refused too, because the handlers look members up by name.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    sendError(response, 400, kBadJson);
    return std::nullopt;
  }
  return body;
}

// A member that is a string; anything else counts as absent.
std::optional<std::string> text(const json& body, const char* member) {
  const auto it = body.find(member);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string bearerToken(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // The prefix is compared with its case, and a header with nothing after it counts as no token.
  // Callers take the empty result to mean that the request carries none.
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  return header.substr(kPrefix.size());
}

// Sign-in attempts are counted per calling address and per account (e-mails compare without case).
std::string addressKey(const httplib::Request& request) {
  // The prefixes keep addresses and accounts apart in the limiter's one map, so an e-mail typed as
  // an address cannot share that address's counter.
  return "address " + request.remote_addr;
}
std::string accountKey(std::string email) {
  std::transform(email.begin(), email.end(), email.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "account " + email;
}

// The request's Content-Length, or nothing when it is absent or not a plain decimal number.
std::optional<uint64_t> contentLength(const httplib::Request& request) {
  // A repeated header is refused as well, since two lengths would leave it unclear where the body
  // ends.
  if (request.get_header_value_count("Content-Length") != 1) return std::nullopt;
  const std::string text = request.get_header_value("Content-Length");
  uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  // from_chars accepts neither a sign nor leading blanks for an unsigned number, reports overflow
  // as an error, and stops at the first other character. "12a" therefore parses as 12 but leaves
  // end before the 'a', and is refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

bool plausibleEmail(const std::string& email) {
  const size_t at = email.find('@');
  return email.size() <= 254 && at != std::string::npos && at > 0 &&
         email.find('.', at) != std::string::npos && email.find_first_of(" \t\r\n<>\"") == std::string::npos;
}

ordered_json jsonNumber(const std::string& text) {
  // Prices are kept as text and become JSON numbers here. Parsing throws on text that is not valid
  // JSON, so a malformed amount would end the request in the exception handler's 500.
  return ordered_json::parse(text);
}

std::string deviceDisplay(const json& body) {
  const auto deviceId = text(body, "deviceId");
  // Without a device id there is no label at all, even when the platform is known.
  if (!deviceId || deviceId->empty()) return {};
  const auto platform = text(body, "clientPlatform").value_or("");
  const std::string label = platform == "windows" ? "Windows" : platform.empty() ? "Устройство" : platform;
  // An id beginning a1b2c3d4 on Windows gives "Windows · a1b2c3d4". An id shorter than eight bytes
  // is used whole.
  return label + " · " + deviceId->substr(0, 8);
}

// True when the request came out of the development VLESS server.
bool throughVpnServer(const httplib::Request& request) {
  // Decided by the connection's source address alone; no request header takes part.
  return request.remote_addr == VlessServer::kSendThrough;
}

void sendText(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, kTextType);
}

// The refusal names the address the request came from, so someone testing can see which way the
// traffic went.
void refuseDirect(const httplib::Request& request, httplib::Response& response) {
  sendText(response, 403,
           "VeskVPN: страница доступна только через VPN-сервер (вы пришли с " + request.remote_addr + ")\n");
}

// "n" as a plain decimal number within the limit.
std::optional<uint64_t> patternLength(const httplib::Request& request) {
  if (request.get_param_value_count("n") != 1) return std::nullopt;
  const std::string text = request.get_param_value("n");
  uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole value has to be digits: "", "-1" and "10x" are refused, as is a number too large for
  // 64 bits. 0 and 67108864 are both accepted, the limit included.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || n > kMaxPatternBytes)
    return std::nullopt;
  return n;
}

// The pattern from any offset: one period more than a chunk, so a chunk can start at any phase.
const std::string& patternBlock() {
  // Built on first use; the language makes a static local's initialization run once even when
  // several worker threads arrive together. It holds 65536 + 251 = 65787 bytes, so a full chunk
  // starting at the last phase, 250, ends at 65786 and stays inside.
  static const std::string block = [] {
    std::string bytes(kPatternChunk + kPatternPeriod, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % kPatternPeriod);
    return bytes;
  }();
  return block;
}

// The form in which paymentHistory returns a payment. completedAt is null until the payment has a
// completion time, so the member is present in both cases.
ordered_json paymentJson(const Payment& p) {
  return ordered_json{
      {"id", p.id},
      {"plan", p.plan},
      {"method", p.method},
      {"currency", p.currency},
      {"amount", jsonNumber(p.amount)},
      {"status", p.status},
      {"createdAt", isoTime(p.createdAt)},
      {"completedAt", p.completedAt ? ordered_json(isoTime(*p.completedAt)) : ordered_json(nullptr)},
      {"deviceDisplay", p.deviceDisplay}};
}

}  // namespace

DevBackendServer::DevBackendServer(Store& store, ServerOptions options)
    : store_(store), options_(std::move(options)), signIns_(options_.signInLimit, options_.signInWindow) {
  // vlessLink puts both values into the REALITY links, so they are settled once here, before a
  // link can be built, and stay the same from one link to the next.
  realityPublicKey_ = store_.meta("reality_public_key", randomKeyBase64Url());
  realityShortId_ = store_.meta("reality_short_id", randomHex(4));
  routes();
}

int64_t DevBackendServer::now() const {
  // The clock option replaces system time for the whole server: token lifetimes, the sign-in
  // window, subscription expiry and the crypto delay all move together with it.
  return options_.clock ? options_.clock() : systemNowMs();
}

int DevBackendServer::bindLoopback(int port) {
  // The two library calls report differently: bind_to_any_port returns the chosen port or a
  // negative number, bind_to_port a bool. Both are brought to "port, or below zero on failure".
  // Port 0 asks for a free one.
  const int bound = port == 0 ? server_.bind_to_any_port(kLoopbackAddress)
                              : (server_.bind_to_port(kLoopbackAddress, port) ? port : -1);
  if (bound < 0) {
    throw std::runtime_error(std::string("cannot listen on ") + kLoopbackAddress + ":" +
                             std::to_string(port));
  }
  host_ = kLoopbackAddress + (":" + std::to_string(bound));
  origin_ = "http://" + host_;
  return bound;
}

// The checks made on a request's head, before its body is read. True when the request was answered.
bool DevBackendServer::refusedBeforeReading(const httplib::Request& request,
                                            httplib::Response& response) const {
  // DNS rebinding: a web page whose name now resolves to 127.0.0.1 still sends its own name as Host.
  if (request.get_header_value_count("Host") != 1 || request.get_header_value("Host") != host_) {
    sendError(response, 421, kWrongHost);
    return true;
  }
  // A body is taken only with its length announced, and only up to the limit: the HTTP library would read
  // a chunked body, or one of these methods' bodies without a length, to the end whatever its size.
  const bool bodyRead = request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
                        request.method == "DELETE" || request.method == "PRI";
  // Nothing stands for both a missing and a malformed header, and the condition below tells them
  // apart. A GET without the header passes, a GET with "abc" gets 411, and so does a POST that has
  // no length.
  const std::optional<uint64_t> length = contentLength(request);
  if (request.has_header("Transfer-Encoding") ||
      ((bodyRead || request.has_header("Content-Length")) && !length)) {
    sendError(response, 411, kLengthRequired);
    return true;
  }
  // The limit itself passes: 65536 is accepted and 65537 gets 413. This applies to a GET that
  // announces a body too.
  if (length && *length > kMaxRequestBody) {
    sendError(response, 413, kBodyTooLarge);
    return true;
  }
  return false;
}

// True (and answered 429) when a key has used up its failed sign-ins for now.
bool DevBackendServer::signInRefused(const std::vector<std::string>& keys, httplib::Response& response) {
  const std::optional<int64_t> wait = signIns_.refusedFor(keys, now());
  if (!wait) return false;
  sendError(response, 429, kTooManySignIns);
  // Rounded up to whole seconds, as the header carries them: 1 ms becomes 1 and 1500 ms becomes 2.
  // Rounding down would call the client back while it is still refused.
  response.set_header("Retry-After", std::to_string((*wait + 999) / 1000));
  return true;
}

void DevBackendServer::routes() {
  // The library's own limit on what it reads, set to the same value that refusedBeforeReading
  // holds the announced length to.
  server_.set_payload_max_length(kMaxRequestBody);
  // One request per connection: the unread body of a refused request is never taken for the next request.
  server_.set_keep_alive_max_count(1);
  // Runs before a route is chosen and before the body is read; Handled ends the request with the
  // answer already written. The head checks come first, so a refused request does not wait out
  // answerDelay.
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (refusedBeforeReading(request, response)) return httplib::Server::HandlerResponse::Handled;
    if (options_.answerDelay.count() > 0) std::this_thread::sleep_for(options_.answerDelay);
    // Makes the API answer as a failing gateway would, with an HTML page where clients expect
    // JSON. Paths outside /api/, such as /pay/ and /sub/, keep working.
    if (options_.failWithHtml && request.path.rfind("/api/", 0) == 0) {
      sendHtml(response, 502, "502 Bad Gateway",
               "<center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center>");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    // Subscription addresses carry the proxy credential: their token is not logged.
    const std::string path = request.path.rfind("/sub/", 0) == 0 ? "/sub/…" : request.path;
    std::cerr << "dev-backend: " << request.method << ' ' << path << " -> " << response.status << '\n';
  });
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        // Rethrowing is the way to get at the exception behind an exception_ptr. Its text goes to
        // the log, while the client gets a general message.
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          std::cerr << "dev-backend: internal error: " << e.what() << '\n';
        } catch (...) {
          std::cerr << "dev-backend: internal error\n";
        }
        sendError(response, 500, "Внутренняя ошибка сервера");
      });

  using Handler = void (DevBackendServer::*)(const httplib::Request&, httplib::Response&);
  // Wraps a member function as the plain callable the library stores. The callable keeps this, so
  // the object must stay alive and in place while requests are being served.
  const auto bind = [this](Handler handler) {
    return [this, handler](const httplib::Request& request, httplib::Response& response) {
      (this->*handler)(request, response);
    };
  };
  server_.Post("/api/auth/register", bind(&DevBackendServer::registerAccount));
  server_.Post("/api/auth/login", bind(&DevBackendServer::login));
  server_.Post("/api/auth/totp/verify", bind(&DevBackendServer::verifyTotp));
  server_.Get("/api/auth/me", bind(&DevBackendServer::me));
  server_.Post("/api/auth/logout", bind(&DevBackendServer::logout));
  server_.Get("/api/config/vless", bind(&DevBackendServer::listClients));
  server_.Post("/api/config/vless", bind(&DevBackendServer::createClient));
  // The group matches one path segment, which the handler reads as matches[1]. The address without
  // a segment still goes to listClients.
  server_.Get(R"(/api/config/vless/([^/]+))", bind(&DevBackendServer::clientConfig));
  // Lowercase hexadecimal is all that matches, so a token of another shape is answered as an
  // unknown path without a store lookup. The /pay/ routes work the same way.
  server_.Get(R"(/sub/([0-9a-f]+))", bind(&DevBackendServer::subscriptionDocument));
  server_.Get("/api/subscription/plans", bind(&DevBackendServer::plans));
  server_.Get("/api/subscription/current", bind(&DevBackendServer::currentSubscription));
  server_.Get("/api/payments/history", bind(&DevBackendServer::paymentHistory));
  server_.Post("/api/payments/yookassa/create", bind(&DevBackendServer::createCardPayment));
  server_.Get(R"(/pay/([0-9a-f]+))", bind(&DevBackendServer::cardPage));
  server_.Post(R"(/pay/([0-9a-f]+)/complete)", bind(&DevBackendServer::completeCardPage));
  server_.Post("/api/payments/crypto/create", bind(&DevBackendServer::createCryptoPayment));
  server_.Post("/api/payments/crypto/check-now", bind(&DevBackendServer::checkCryptoNow));
  server_.Post("/api/payments/crypto/confirm", bind(&DevBackendServer::confirmCryptoPayment));
  server_.Get("/vpn-check", bind(&DevBackendServer::vpnCheck));
  server_.Get("/vpn-only", bind(&DevBackendServer::vpnOnly));
  server_.Get("/vpn-only/bytes", bind(&DevBackendServer::vpnOnlyBytes));
  server_.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    // The empty-body test leaves alone the 404 answers that handlers wrote themselves, such as an
    // unknown payment; an /api/ path that matched no route gets the JSON error.
    if (response.status == 404 && request.path.rfind("/api/", 0) == 0 && response.body.empty()) {
      sendError(response, 404, kNotFound);
    }
  });
}

std::optional<Account> DevBackendServer::sessionAccount(const httplib::Request& request,
                                                        httplib::Response& response) {
  const std::string token = bearerToken(request);
  if (!token.empty()) {
    // The presented token is hashed before the lookup because the store holds hashes. Asking for
    // kSession keeps the temporary token from login, stored as kSecondStep, from being taken for a
    // session.
    if (const auto userId = store_.userForToken(sha256Hex(token), TokenKind::kSession, now())) {
      // A token whose account cannot be found falls through to the same 401 as an unknown token.
      if (auto account = store_.accountById(*userId)) return account;
    }
  }
  sendError(response, 401, kUnauthorized);
  return std::nullopt;
}

ordered_json DevBackendServer::sessionAnswer(const Account& account) {
  // Only the hash of a token is kept, so a copied database opens no session.
  const std::string token = randomHex(32);
  // The store gets an absolute expiry time, not a duration. The token itself leaves the server in
  // this one answer and cannot be recovered from the hash later.
  store_.insertToken(sha256Hex(token), account.id, TokenKind::kSession,
                     now() + options_.sessionLifetime.count());
  return ordered_json{{"token", token},
                      {"user",
                       {{"id", account.id},
                        {"email", account.email},
                        {"name", account.name ? ordered_json(*account.name) : ordered_json(nullptr)}}}};
}

void DevBackendServer::registerAccount(const httplib::Request& request, httplib::Response& response) {
  const auto body = jsonBody(request, response);
  if (!body) return;
  const auto email = text(*body, "email");
  const auto password = text(*body, "password");
  // The cheap checks come first, so the password is hashed only for a request that has passed
  // them.
  if (!email || !plausibleEmail(*email)) return sendError(response, 400, kBadEmail);
  if (!password || codePoints(*password) < kMinPasswordLength)
    return sendError(response, 400, kShortPassword);
  Account account;
  account.id = randomUuid();
  account.email = *email;
  account.name = text(*body, "name");
  // An empty name is stored as absent, so later answers carry null for it rather than an empty
  // string.
  if (account.name && account.name->empty()) account.name.reset();
  account.passwordHash = hashPassword(*password);
  account.createdAt = now();
  // The insert itself reports a taken e-mail. A lookup beforehand would leave a gap in which two
  // registrations could both find the address free.
  if (!store_.insertAccount(account)) return sendError(response, 409, kEmailTaken);
  std::cerr << "dev-backend: registered " << account.email << '\n';
  // Registration also signs the new account in: the 201 answer carries a session token, as a
  // login's does.
  sendJson(response, 201, sessionAnswer(account));
}

void DevBackendServer::login(const httplib::Request& request, httplib::Response& response) {
  const auto body = jsonBody(request, response);
  if (!body) return;
  // Missing members become empty strings and take the same path as wrong ones, ending in the 401
  // for bad credentials rather than in a separate error.
  const std::string email = text(*body, "email").value_or("");
  const std::string password = text(*body, "password").value_or("");
  // Refused before the password is looked at, so a refused guess learns nothing.
  const std::vector<std::string> keys = {addressKey(request), accountKey(email)};
  // The two keys cover different cases: the address key limits one caller trying many accounts,
  // the account key many callers trying one account. Either is enough to refuse.
  if (signInRefused(keys, response)) return;
  const auto account = store_.accountByEmail(email);
  if (!account) {
    burnPasswordCheck(password);  // an unknown e-mail takes as long as a wrong password
    // Counted exactly as a wrong password is, with the same answer, so neither the limit nor the
    // text tells whether the account exists.
    signIns_.recordFailure(keys, now());
    return sendError(response, 401, kBadCredentials);
  }
  if (!verifyPassword(password, account->passwordHash)) {
    signIns_.recordFailure(keys, now());
    return sendError(response, 401, kBadCredentials);
  }
  // With TOTP set up, the password earns a short-lived temporary token and no session. The session
  // is created by verifyTotp once the code is accepted.
  if (account->totpSecret) {
    const std::string tempToken = randomHex(32);
    store_.insertToken(sha256Hex(tempToken), account->id, TokenKind::kSecondStep,
                       now() + kSecondStepLifetimeMs);
    return sendJson(response, 200, ordered_json{{"needsTotp", true}, {"tempToken", tempToken}});
  }
  // A success does not clear earlier failures; they go when they leave the limiter's window.
  sendJson(response, 200, sessionAnswer(*account));
}

void DevBackendServer::verifyTotp(const httplib::Request& request, httplib::Response& response) {
  const auto body = jsonBody(request, response);
  if (!body) return;
  // An absent token is hashed as an empty string and then looked up like any other, which ends in
  // the "sign in again" answer.
  const std::string tempHash = sha256Hex(text(*body, "tempToken").value_or(""));
  const std::string code = text(*body, "code").value_or("");
  // Just the address can be checked at this point: the account behind the temporary token is not
  // known yet.
  if (signInRefused({addressKey(request)}, response)) return;
  const auto userId = store_.userForToken(tempHash, TokenKind::kSecondStep, now());
  const auto account = userId ? store_.accountById(*userId) : std::nullopt;
  // Unknown and expired tokens share one answer with an account that no longer has a TOTP secret:
  // in each case the user has to start again with the password.
  if (!account || !account->totpSecret) {
    // Charged to the address, since there is no account to charge. Trying random temporary tokens
    // thus runs into the sign-in limit.
    signIns_.recordFailure({addressKey(request)}, now());
    return sendError(response, 401, kSecondStepExpired);
  }
  const std::vector<std::string> keys = {addressKey(request), accountKey(account->email)};
  // The second check, now with the account key. It also covers failures made from other addresses
  // or at the password step, and comes before the code is compared.
  if (signInRefused(keys, response)) return;
  // The clock is in milliseconds and is divided down to seconds for the TOTP calculation. The
  // matched step is kept, because claiming it is what ties a code to one use.
  const std::optional<int64_t> step = matchTotpStep(*account->totpSecret, code, now() / 1000);
  // A code opens one session: one seen by someone else (over a shoulder, in a log) is worth nothing.
  const bool accepted = step && store_.claimTotpStep(account->id, *step);
  if (!accepted) {
    // A wrong code counts twice over: against this temporary token, with its limit of five, and
    // against the address and account in the limiter. A code that was already used counts as a
    // failure too.
    store_.countFailure(tempHash, kSecondStepAttempts);
    signIns_.recordFailure(keys, now());
    // A step means the code itself was right and the claim failed, so the user is told to wait for
    // the next code instead of retyping this one.
    return sendError(response, 401, step ? kCodeUsed : kBadCode);
  }
  // Removed before the session is created, so one password check leads to one session at most.
  store_.deleteToken(tempHash);
  sendJson(response, 200, sessionAnswer(*account));
}

void DevBackendServer::me(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  sendJson(response, 200,
           ordered_json{{"id", account->id},
                        {"email", account->email},
                        {"name", account->name ? ordered_json(*account->name) : ordered_json(nullptr)},
                        {"totpEnabled", account->totpSecret.has_value()},
                        {"createdAt", isoTime(account->createdAt)}});
}

// No session is required: a missing, unknown or expired token is answered with ok as well, so a
// client can sign out whatever state its token is in.
void DevBackendServer::logout(const httplib::Request& request, httplib::Response& response) {
  const std::string token = bearerToken(request);
  if (!token.empty()) store_.deleteToken(sha256Hex(token));
  sendJson(response, 200, ordered_json{{"ok", true}});
}

std::string DevBackendServer::vlessLink(const Device& device) {
  // With a development VLESS server attached, the link points at it over WebSocket, with or
  // without TLS. Otherwise it is a REALITY link to vlessPort. In both, the device's vlessUserId is
  // what identifies the client; %2F is an encoded '/'.
  if (options_.vlessServer) {
    const std::string security =
        options_.vlessServer->tls() ? std::string("security=tls&sni=") + VlessServer::kServerName : "security=none";
    return "vless://" + device.vlessUserId + "@" + VlessServer::kAddress + ":" +
           std::to_string(options_.vlessServer->port()) + "?encryption=none&" + security +
           "&type=ws&path=%2Fvesk-ws#VeskVPN-dev";
  }
  // The flow parameter goes with plain TCP; the xhttp form carries a path and a mode in its place.
  const std::string transport =
      options_.xhttp ? "&type=xhttp&path=%2Fx&mode=auto" : "&type=tcp&flow=xtls-rprx-vision";
  return "vless://" + device.vlessUserId + "@127.0.0.1:" + std::to_string(options_.vlessPort) +
         "?encryption=none&security=reality&sni=localhost&fp=chrome&pbk=" + realityPublicKey_ +
         "&sid=" + realityShortId_ + transport + "#VeskVPN-dev";
}

// subscriptionUrl is present in each answer and is an empty string when subscription addresses are
// switched off. It is built on origin_, so it has a usable value only after bindLoopback.
ordered_json DevBackendServer::configAnswer(const Device& device) {
  return ordered_json{
      {"id", device.id},
      {"name", device.name},
      {"vlessLink", vlessLink(device)},
      {"subscriptionUrl",
       options_.subscriptionUrls ? origin_ + "/sub/" + device.subscriptionToken : std::string()}};
}

// The list leaves out the links; a client gets those from clientConfig, one device id at a time.
void DevBackendServer::listClients(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  ordered_json clients = ordered_json::array();
  for (const Device& device : store_.devices(account->id)) {
    clients.push_back({{"id", device.id}, {"name", device.name}, {"createdAt", isoTime(device.createdAt)}});
  }
  sendJson(response, 200, ordered_json{{"clients", clients}});
}

void DevBackendServer::createClient(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  const auto body = jsonBody(request, response);
  if (!body) return;
  // Five devices may exist; with five stored, 5 >= 5 refuses the sixth.
  if (store_.devices(account->id).size() >= static_cast<size_t>(kMaxDevices)) {
    return sendError(response, 403, kDeviceLimit);
  }
  if (options_.devicesNeedSubscription) {
    const auto subscription = store_.subscription(account->id);
    // A subscription that ends exactly now has already expired. currentSubscription draws the line
    // at the same place with expiresAt > now().
    if (!subscription || subscription->expiresAt <= now()) return sendError(response, 403, kNoSubscription);
  }
  Device device;
  device.id = randomUuid();
  device.userId = account->id;
  device.name = text(*body, "name").value_or("device");
  // The header is optional; without it the key is an empty string.
  device.deviceKey = request.get_header_value("X-Device-Id");
  device.vlessUserId = randomUuid();
  device.subscriptionToken = randomHex(24);
  device.createdAt = now();
  store_.insertDevice(device);
  // The new id must work as soon as the app has its link.
  if (options_.vlessServer) options_.vlessServer->reload();
  sendJson(response, 201, configAnswer(device));
}

void DevBackendServer::clientConfig(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  // The lookup takes the account id along with the device id, so another account's device is
  // answered with 404, like one that does not exist.
  const auto device = store_.device(account->id, request.matches[1]);
  if (!device) return sendError(response, 404, kNotFound);
  // Plain text with the bare link is the default; the JSON form has to be asked for with
  // format=json.
  if (request.get_param_value("format") == "json") return sendJson(response, 200, configAnswer(*device));
  response.set_content(vlessLink(*device) + "\n", "text/plain; charset=utf-8");
}

void DevBackendServer::subscriptionDocument(const httplib::Request& request, httplib::Response& response) {
  // There is no session here, because VPN clients fetch this address by themselves. The random
  // token in the path is the whole credential, which is why the logger hides it.
  const auto device = store_.deviceBySubscriptionToken(request.matches[1]);
  if (!device) {
    response.status = 404;
    response.set_content("not found\n", "text/plain");
    return;
  }
  // The usual subscription format: a list with one link per line, Base64-encoded as a whole. Here
  // the list has a single line.
  response.set_content(base64(vlessLink(*device) + "\n"), "text/plain; charset=utf-8");
}

// Open without signing in, so prices can be shown before an account exists.
void DevBackendServer::plans(const httplib::Request&, httplib::Response& response) {
  ordered_json list = ordered_json::array();
  for (const Plan& plan : planCatalog()) {
    list.push_back({{"id", plan.id},
                    {"name", plan.name},
                    {"days", plan.days},
                    {"priceRub", jsonNumber(plan.priceRub)},
                    {"priceUsdt", jsonNumber(plan.priceUsdt)},
                    {"priceTon", jsonNumber(plan.priceTon)}});
  }
  sendJson(response, 200, ordered_json{{"plans", list}});
}

void DevBackendServer::currentSubscription(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  const auto subscription = store_.subscription(account->id);
  // Having no subscription is a normal state and is answered with 200 and null. One that has run
  // out is still returned, with isActive false.
  if (!subscription) return sendJson(response, 200, ordered_json{{"subscription", nullptr}});
  sendJson(response, 200,
           ordered_json{{"subscription",
                         {{"plan", subscription->plan},
                          {"isActive", subscription->expiresAt > now()},
                          {"startedAt", isoTime(subscription->startedAt)},
                          {"expiresAt", isoTime(subscription->expiresAt)}}}});
}

void DevBackendServer::paymentHistory(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  int take = kDefaultHistory;
  try {
    // std::stoi throws on text without a leading number and on one too large for int, and take
    // then keeps its default of 20. Trailing characters are ignored, so "7x" gives 7. The clamp
    // afterwards turns 0 into 1 and 500 into 100.
    if (request.has_param("take")) take = std::stoi(request.get_param_value("take"));
  } catch (const std::exception&) {
  }
  take = std::clamp(take, 1, kMaxHistory);
  ordered_json list = ordered_json::array();
  for (const Payment& payment : store_.payments(account->id, take)) list.push_back(paymentJson(payment));
  sendJson(response, 200, ordered_json{{"payments", list}});
}

void DevBackendServer::createCardPayment(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  const auto body = jsonBody(request, response);
  if (!body) return;
  // An absent plan is looked up as an empty id and refused like an unknown one.
  const Plan* plan = findPlan(text(*body, "plan").value_or(""));
  if (!plan) return sendError(response, 400, kUnknownPlan);
  Payment payment;
  payment.id = randomHex(16);  // the page address is the only key to it
  payment.userId = account->id;
  payment.plan = plan->id;
  payment.method = "yookassa";
  payment.currency = "RUB";
  // The price comes from the catalog, not from the request, and is copied into the payment, so
  // later changes to the catalog leave this amount as it was.
  payment.amount = plan->priceRub;
  payment.status = "pending";
  payment.deviceDisplay = deviceDisplay(*body);
  payment.createdAt = now();
  // Stored before the answer goes out, so the page behind redirectUrl can find the payment at
  // once.
  store_.insertPayment(payment);
  sendJson(response, 200,
           ordered_json{{"paymentId", payment.id},
                        {"redirectUrl", origin_ + "/pay/" + payment.id},
                        {"amount", jsonNumber(payment.amount)},
                        {"currency", payment.currency}});
}

void DevBackendServer::cardPage(const httplib::Request& request, httplib::Response& response) {
  const auto payment = store_.payment(request.matches[1]);
  // The page opens in a browser without the app's session. A crypto payment's id is refused here
  // and in completeCardPage, so it cannot be completed with the card button.
  if (!payment || payment->method != "yookassa") {
    return sendHtml(response, 404, "Платёж не найден", "<h1>Платёж не найден</h1>");
  }
  // The plan may be missing from the catalog; the page then shows the stored plan id instead of a
  // name.
  const Plan* plan = findPlan(payment->plan);
  const std::string title = "Оплата подписки VeskVPN";
  std::string body = "<h1>" + htmlEscape(title) +
                     "</h1>\n<p>Тариф: " + htmlEscape(plan ? plan->name : payment->plan) +
                     "</p>\n<p>К оплате: " + htmlEscape(payment->amount) + " ₽</p>\n";
  // A completed payment shows its state and no form, so reloading the page offers no second
  // payment.
  if (payment->status == "completed") {
    body += "<p id=\"status\">Оплачено</p>";
  } else {
    // The button sends a POST, so opening or preloading the page does not complete the payment.
    body += "<form method=\"post\" action=\"/pay/" + htmlEscape(payment->id) +
            "/complete\">\n<button type=\"submit\" name=\"action\" value=\"pay\">Оплатить</button>\n</form>";
  }
  sendHtml(response, 200, title, body);
}

void DevBackendServer::completeCardPage(const httplib::Request& request, httplib::Response& response) {
  const auto payment = store_.payment(request.matches[1]);
  // The plan is required here, unlike on the page itself, because its number of days goes into the
  // completion.
  const Plan* plan = payment ? findPlan(payment->plan) : nullptr;
  if (!payment || payment->method != "yookassa" || !plan) {
    return sendHtml(response, 404, "Платёж не найден", "<h1>Платёж не найден</h1>");
  }
  // The result is not looked at: sending the form again brings the same "paid" page.
  store_.completePayment(payment->id, now(), plan->days);
  std::cerr << "dev-backend: card payment completed, plan " << plan->id << '\n';
  sendHtml(response, 200, "Оплата прошла",
           "<h1>Оплата прошла</h1>\n<p id=\"status\">Оплачено</p>\n<p>Вернитесь в приложение VeskVPN.</p>");
}

void DevBackendServer::createCryptoPayment(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  const auto body = jsonBody(request, response);
  if (!body) return;
  const Plan* plan = findPlan(text(*body, "plan").value_or(""));
  if (!plan) return sendError(response, 400, kUnknownPlan);
  const std::string currency = text(*body, "currency").value_or("");
  // Compared with case, so "usdt" is refused. The choices of price and wallet below rely on the
  // currency being one of these two.
  if (currency != "USDT" && currency != "TON") return sendError(response, 400, kUnknownCurrency);
  Payment payment;
  payment.id = randomHex(16);
  payment.userId = account->id;
  payment.plan = plan->id;
  payment.method = "crypto";
  payment.currency = currency;
  payment.amount = currency == "USDT" ? plan->priceUsdt : plan->priceTon;
  payment.status = "pending";
  payment.deviceDisplay = deviceDisplay(*body);
  payment.wallet = currency == "USDT" ? kUsdtWallet : kTonWallet;
  // A TON transfer is matched by its memo; TRC20 transfers carry none.
  if (currency == "TON") payment.comment = "VESK-" + payment.id.substr(0, 10);
  payment.createdAt = now();
  store_.insertPayment(payment);
  // The client shows these details for the transfer. comment is an empty string for USDT.
  sendJson(response, 200,
           ordered_json{{"paymentId", payment.id},
                        {"wallet", payment.wallet},
                        {"amount", jsonNumber(payment.amount)},
                        {"currency", payment.currency},
                        {"comment", payment.comment}});
}

// A crypto transfer "arrives" once the configured delay has passed since the payment was created.
bool DevBackendServer::transferArrived(const Payment& payment, int64_t at) const {
  // The end of the delay is included: created at 1000 with a delay of 5000, the transfer has
  // arrived at 6000.
  return payment.createdAt + options_.cryptoDelay.count() <= at;
}

int DevBackendServer::completeArrivedCrypto(const std::string& userId) {
  int completed = 0;
  // Read once, so the whole pass judges its payments by the same moment and gives those it
  // completes the same time.
  const int64_t at = now();
  for (const Payment& payment : store_.pendingCryptoPayments(userId)) {
    const Plan* plan = findPlan(payment.plan);
    // A payment whose plan is no longer in the catalog is left pending, because there is no number
    // of days to grant.
    if (!plan || !transferArrived(payment, at)) continue;
    // Counts what this call completed; any other result from the store, for instance when another
    // request was quicker, is left out.
    if (store_.completePayment(payment.id, at, plan->days) == Completion::kCompleted) ++completed;
  }
  return completed;
}

void DevBackendServer::checkCryptoNow(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  // Zero completed payments is still ok: the app can ask repeatedly while it waits for a transfer.
  sendJson(response, 200, ordered_json{{"ok", true}, {"completed", completeArrivedCrypto(account->id)}});
}

void DevBackendServer::confirmCryptoPayment(const httplib::Request& request, httplib::Response& response) {
  const auto account = sessionAccount(request, response);
  if (!account) return;
  const auto body = jsonBody(request, response);
  if (!body) return;
  const auto payment = store_.payment(text(*body, "paymentId").value_or(""));
  // An unknown id, another account's payment and a card payment get the same 404, so the answer
  // does not reveal that an id exists elsewhere.
  if (!payment || payment->userId != account->id || payment->method != "crypto") {
    return sendError(response, 404, kPaymentNotFound);
  }
  // A payment that is already completed, perhaps by an earlier checkCryptoNow, goes straight to
  // the success answer, so confirming again gives the same result.
  if (payment->status != "completed") {
    const Plan* plan = findPlan(payment->plan);
    // The 409 tells the client that the payment is known and may be confirmed later, in contrast
    // to the 404 above.
    if (!plan || !transferArrived(*payment, now())) return sendError(response, 409, kTransferPending);
    store_.completePayment(payment->id, now(), plan->days);
  }
  sendJson(response, 200, ordered_json{{"ok", true}, {"status", "completed"}});
}

// Answers 200 either way and differs in the text, so it shows which route was taken; vpnOnly and
// vpnOnlyBytes refuse a direct request with 403.
void DevBackendServer::vpnCheck(const httplib::Request& request, httplib::Response& response) {
  sendText(response, 200,
           throughVpnServer(request)
               ? std::string("VeskVPN: через VPN-сервер (") + VlessServer::kSendThrough + ")\n"
               : "VeskVPN: напрямую, не через VPN (" + request.remote_addr + ")\n");
}

void DevBackendServer::vpnOnly(const httplib::Request& request, httplib::Response& response) {
  if (!throughVpnServer(request)) return refuseDirect(request, response);
  // Lets a client read the source address from a header without parsing the text.
  response.set_header("X-Vesk-Seen-From", VlessServer::kSendThrough);
  sendText(response, 200, kVpnOnlyBody);
}

void DevBackendServer::vpnOnlyBytes(const httplib::Request& request, httplib::Response& response) {
  if (!throughVpnServer(request)) return refuseDirect(request, response);
  const std::optional<uint64_t> length = patternLength(request);
  if (!length) {
    return sendText(response, 400,
                    "VeskVPN: n должно быть числом от 0 до " + std::to_string(kMaxPatternBytes) + "\n");
  }
  response.set_header("X-Vesk-Seen-From", VlessServer::kSendThrough);
  // An empty answer is sent directly; the provider below deals with lengths above zero.
  if (*length == 0) return response.set_content("", "application/octet-stream");
  // Written a chunk at a time: a 64 MiB answer is never held in memory.
  response.set_content_provider(static_cast<size_t>(*length), "application/octet-stream",
                                [](size_t offset, size_t length, httplib::DataSink& sink) {
                                  // The library calls again with a larger offset until the
                                  // announced length is sent, and passes what remains as length.
                                  // For n = 70000 the writes are 65536 and 4464 bytes.
                                  const size_t size = std::min(length, kPatternChunk);
                                  // Starting at offset mod 251 continues the pattern across
                                  // chunks: the second chunk begins at 65536 mod 251 = 25, the
                                  // value due at that byte. A failed write returns false, which
                                  // tells the library to stop.
                                  return sink.write(patternBlock().data() + offset % kPatternPeriod, size);
                                });
}

}  // namespace vesk::dev
