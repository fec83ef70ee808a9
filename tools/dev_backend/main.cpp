// vesk-dev-backend: the local development backend of VeskVPN on 127.0.0.1 (port 3002 by default).
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tools/dev_backend/dev_backend_server.h"
#include "tools/dev_backend/private_file.h"
#include "tools/dev_backend/secrets.h"
#include "tools/dev_backend/store.h"
#include "tools/dev_backend/totp.h"
#include "tools/dev_backend/vless_server.h"

namespace {

using namespace vesk::dev;

// Turns the command line into options, seeds two demonstration accounts when asked, starts a VLESS
// server when asked, and then answers HTTP on loopback until a signal or the server itself ends
// it. A bad command line leaves through usage with status 2 before the database is opened; an
// exception caught in main gives status 1. The store, the VLESS server and the HTTP backend are
// built in that order because each refers to the ones before it, and they are destroyed in
// reverse.
constexpr char kUsage[] =
    "usage: vesk-dev-backend [options]\n"
    "  --port N             port on 127.0.0.1 (default 3002; 0 picks a free one)\n"
    "  --db PATH            SQLite file (default vesk-dev-backend.sqlite)\n"
    "  --seed               create the demonstration accounts and print their credentials\n"
    "  --seed-password PW   password for the seeded accounts (default: random, new on every --seed)\n"
    "  --seed-file PATH     also write the seeded credentials as JSON (owner-only file)\n"
    "  --port-file PATH     write the bound port there once the server accepts connections\n"
    "  --delay-ms N         every answer waits N ms (time-out tests)\n"
    "  --fail-html          every /api request answers 502 with an HTML page\n"
    "  --crypto-delay-ms N  a crypto transfer counts as arrived N ms after creation (default 5000)\n"
    "  --subscription-url   configurations carry a subscription address /sub/<token>\n"
    "  --vless-port N       port written into the VLESS links (default 443)\n"
    "  --vless-server       run a real VLESS server (v2ray, ws+tls) on 127.0.0.1 for the devices; links\n"
    "                       point at it\n"
    "  --v2ray PATH         the v2ray program for --vless-server (default: v2ray found on PATH)\n"
    "  --vless-cert-out PATH  write the --vless-server certificate (PEM) there for clients to trust\n"
    "  --vless-security S   tls (default) or none: the --vless-server's ws carried with TLS or without\n"
    "  --xhttp              links use the xhttp transport (the client then starts Xray)\n"
    "  --devices-need-subscription  no device (and so no configuration) without an active subscription\n"
    "  --sign-in-limit N    failed sign-ins a minute per account and per address before 429 (default 10)\n"
    "  --session-days N     sessions end N days after sign-in (default 30)\n";

// seed finds the accounts of an earlier run by these addresses. Changing one makes the next --seed
// create a new account and leave the old one in the database.
constexpr char kDemoEmail[] = "demo@vesk.local";
constexpr char kTotpEmail[] = "totp@vesk.local";

// The defaults for port and db are repeated as text in kUsage, so change both together. The vless
// part is used only when vlessServer is set, and server.vlessServer stays null here: main fills it
// in on its own copy.
struct Options {
  int port = 3002;
  std::string db = "vesk-dev-backend.sqlite";
  bool seed = false;
  std::optional<std::string> seedPassword;
  std::optional<std::string> seedFile;
  std::optional<std::string> portFile;
  bool vlessServer = false;
  VlessServerOptions vless;
  ServerOptions server;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "vesk-dev-backend: " << problem << "\n" << kUsage;
  std::exit(2);
}

// Moves i onto the value, so the loop in parse continues after it. Both bounds are inclusive. Text
// without digits or too large for a long makes stol throw, which ends in the same usage message as
// a value out of range.
long number(int& i, int argc, char** argv, long max, long min = 0) {
  if (i + 1 >= argc) usage(std::string(argv[i]) + " needs a value");
  const std::string text = argv[++i];
  try {
    size_t used = 0;
    const long value = std::stol(text, &used);
    // The length test refuses trailing characters: "80x" converts to 80 but uses 2 of 3
    // characters.
    if (used == text.size() && value >= min && value <= max) return value;
  } catch (const std::exception&) {
  }
  // i already stands on the value here, so the option's name is one place back.
  usage("bad value for " + std::string(argv[i - 1]) + ": " + text);
}

// Takes the next argument whatever it looks like: "--db --seed" names a database file "--seed" and
// seeds nothing.
std::string value(int& i, int argc, char** argv) {
  if (i + 1 >= argc) usage(std::string(argv[i]) + " needs a value");
  return argv[++i];
}

Options parse(int argc, char** argv) {
  Options o;
  // These two record that the option was given, which its value cannot show: "--vless-port 443"
  // leaves the same port as the default.
  bool vlessPortGiven = false;
  bool vlessSecurityGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port")
      o.port = static_cast<int>(number(i, argc, argv, 65535));
    else if (arg == "--db")
      o.db = value(i, argc, argv);
    else if (arg == "--seed")
      o.seed = true;
    else if (arg == "--seed-password")
      o.seedPassword = value(i, argc, argv);
    else if (arg == "--seed-file")
      o.seedFile = value(i, argc, argv);
    else if (arg == "--port-file")
      o.portFile = value(i, argc, argv);
    else if (arg == "--delay-ms")
      o.server.answerDelay = std::chrono::milliseconds(number(i, argc, argv, 3600000));
    else if (arg == "--fail-html")
      o.server.failWithHtml = true;
    else if (arg == "--crypto-delay-ms")
      o.server.cryptoDelay = std::chrono::milliseconds(number(i, argc, argv, 86400000));
    else if (arg == "--subscription-url")
      o.server.subscriptionUrls = true;
    else if (arg == "--vless-port") {
      // The limit of 65535 passed to number is what keeps this narrowing cast from losing bits.
      o.server.vlessPort = static_cast<uint16_t>(number(i, argc, argv, 65535));
      vlessPortGiven = true;
    } else if (arg == "--vless-server")
      o.vlessServer = true;
    else if (arg == "--v2ray")
      o.vless.v2rayPath = value(i, argc, argv);
    else if (arg == "--vless-cert-out")
      o.vless.certificateOut = value(i, argc, argv);
    else if (arg == "--vless-security") {
      const std::string security = value(i, argc, argv);
      if (security != "tls" && security != "none") usage("--vless-security takes tls or none, not " + security);
      o.vless.tls = security == "tls";
      vlessSecurityGiven = true;
    }
    else if (arg == "--xhttp")
      o.server.xhttp = true;
    else if (arg == "--devices-need-subscription")
      o.server.devicesNeedSubscription = true;
    else if (arg == "--sign-in-limit")
      o.server.signInLimit = static_cast<int>(number(i, argc, argv, 100000, 1));
    else if (arg == "--session-days")
      o.server.sessionLifetime = std::chrono::hours(24 * number(i, argc, argv, 3650, 1));
    else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else
      usage("unknown option " + arg);
  }
  // Combinations are checked only after the loop, so the order of options on the command line does
  // not matter.
  if (o.seedPassword && o.seedPassword->size() < 8) usage("--seed-password needs at least 8 characters");
  // Even "--vless-security tls", which repeats the default, is refused without --vless-server.
  if (!o.vlessServer && (!o.vless.v2rayPath.empty() || !o.vless.certificateOut.empty() || vlessSecurityGiven))
    usage("--v2ray, --vless-cert-out and --vless-security need --vless-server");
  if (!o.vless.tls && !o.vless.certificateOut.empty())
    usage("--vless-security none makes no certificate: it takes no --vless-cert-out");
  if (o.vlessServer && (vlessPortGiven || o.server.xhttp))
    usage("--vless-server hands out links to itself: it takes neither --vless-port nor --xhttp");
  return o;
}

// Carries the plain password from seed to report, since the store is given only the hash.
struct SeededAccount {
  std::string email;
  std::string password;
  std::optional<std::string> totpSecret;
};

// Creates the two demonstration accounts, or gives the existing ones a fresh password. The second one
// signs in with an authenticator code.
std::vector<SeededAccount> seed(Store& store, const Options& options) {
  std::vector<SeededAccount> seeded;
  for (const bool withTotp : {false, true}) {
    // Without --seed-password each account gets its own random password; with it, both share the
    // given one.
    SeededAccount entry{
        withTotp ? kTotpEmail : kDemoEmail, options.seedPassword.value_or(randomPassword(16)), {}};
    const std::string hash = hashPassword(entry.password);
    if (auto existing = store.accountByEmail(entry.email)) {
      store.setPasswordHash(existing->id, hash);
      // An existing secret is kept, so an authenticator already set up goes on working after
      // another --seed; only the password changes.
      entry.totpSecret = existing->totpSecret;
      if (withTotp && !entry.totpSecret) {
        entry.totpSecret = generateTotpSecret();
        store.setTotpSecret(existing->id, *entry.totpSecret);
      }
    } else {
      if (withTotp) entry.totpSecret = generateTotpSecret();
      // The values are matched to the fields of Account by position, so their order must follow
      // its declaration. The last is the current time in milliseconds.
      Account account{randomUuid(),
                      entry.email,
                      withTotp ? "Demo 2FA" : "Demo",
                      hash,
                      entry.totpSecret,
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count()};
      store.insertAccount(account);
    }
    seeded.push_back(entry);
  }
  return seeded;
}

void report(const std::vector<SeededAccount>& seeded, const Options& options) {
  // These throw-away credentials exist only in this developer's database; showing them is the point of
  // --seed.
  std::cout << "Seeded accounts (development only):\n";
  nlohmann::ordered_json file = {{"accounts", nlohmann::ordered_json::array()}};
  for (const SeededAccount& a : seeded) {
    std::cout << "  " << a.email << "  password: " << a.password;
    if (a.totpSecret) std::cout << "  TOTP secret (base32): " << *a.totpSecret;
    std::cout << '\n';
    // An account without a secret gets an explicit null, so each entry has the same three keys.
    file["accounts"].push_back(
        {{"email", a.email},
         {"password", a.password},
         {"totpSecret", a.totpSecret ? nlohmann::ordered_json(*a.totpSecret) : nullptr}});
  }
  // Flushed before the file is written, so the credentials are on screen even if that write
  // throws.
  std::cout.flush();
  if (options.seedFile) writePrivateFile(*options.seedFile, file.dump(2) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  // Signals are taken by one thread that stops the server, so the process ends through main.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the mask of their creator, so this must come before any thread starts. One
  // thread with the signals unblocked could take SIGTERM with its default action and end the
  // process without running destructors.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    Store store(options.db);
    if (options.seed) report(seed(store, options), options);

    // Declared outside the if, and before backend, because backend is given a raw pointer to it.
    std::unique_ptr<VlessServer> vless;
    ServerOptions serverOptions = options.server;
    if (options.vlessServer) {
      // The callback reads the store each time it is called, so it also sees devices added after
      // the start.
      vless = std::make_unique<VlessServer>(options.vless, [&store] { return store.allVlessUserIds(); });
      serverOptions.vlessServer = vless.get();
      std::cout << "VLESS server on " << VlessServer::kAddress << ':' << vless->port();
      if (vless->tls())
        std::cout << " (ws+tls, certificate " << vless->certificatePath() << ")" << std::endl;
      else
        std::cout << " (ws, no TLS)" << std::endl;
    }

    DevBackendServer backend(store, serverOptions);
    httplib::Server& http = backend.http();
    // With --port 0 only the returned number tells the real port. Binding before the signal thread
    // exists also lets a failure here go straight to the catch.
    const int port = backend.bindLoopback(options.port);

    // The thread uses http and stopSignals by reference, so it must be joined before either goes
    // out of scope.
    std::thread signals([&http, &stopSignals] {
      int signal = 0;
      sigwait(&stopSignals, &signal);
      http.stop();
    });
    std::cout << "vesk-dev-backend listening on " << backend.origin() << " (database " << options.db << ")"
              << std::endl;
    // Written only after the bind, so whoever waits for the file finds the final port in it.
    if (options.portFile) writePrivateFile(*options.portFile, std::to_string(port) + "\n");
    // Blocks until http.stop() is called or the server ends by itself.
    const bool ok = http.listen_after_bind();
    // Must come before join, which ends the handle's validity and would otherwise wait for a
    // signal that may not come. After a normal stop the extra signal has no effect.
    pthread_kill(signals.native_handle(),
                 SIGTERM);  // wakes the signal thread when the server ended by itself
    signals.join();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "vesk-dev-backend: " << e.what() << '\n';
    return 1;
  }
}
