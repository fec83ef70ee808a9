#include <QElapsedTimer>

#include "app/foundation/app_error.h"
#include "app/services/server_resolver.h"
#include "tools/vesk_config/command.h"

namespace vesk::tools {
namespace {

QCoro::Task<int> runResolve(QStringList args) {
  const QStringList valueOptions = {"--google-doh", "--cloudflare-doh", "--udp-resolver", "--udp-port"};
  QStringList rest = args;
  const bool verbose = rest.removeAll(QStringLiteral("--verbose")) > 0;
  const bool noSystem = rest.removeAll(QStringLiteral("--no-system")) > 0;
  const CommandArgs parsed(rest, valueOptions);
  if (parsed.positional().size() != 1) throw UsageError{QStringLiteral("resolve takes one subscription")};

  ResolverSettings settings;
  if (parsed.has("--google-doh")) settings.googleDnsOrigin = parsed.value("--google-doh");
  if (parsed.has("--cloudflare-doh")) settings.cloudflareDnsOrigin = parsed.value("--cloudflare-doh");
  if (parsed.has("--udp-resolver")) {
    settings.udpResolvers.clear();
    for (const QString& text : parsed.values("--udp-resolver")) {
      const QHostAddress address(text);
      if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        throw UsageError{QStringLiteral("--udp-resolver needs an IPv4 address: %1").arg(text)};
      }
      settings.udpResolvers.append(address);
    }
  }
  if (parsed.has("--udp-port")) {
    bool ok = false;
    const uint port = parsed.value("--udp-port").toUInt(&ok);
    if (!ok || port == 0 || port > 65535) throw UsageError{QStringLiteral("--udp-port needs a port number")};
    settings.udpPort = static_cast<quint16>(port);
  }
  if (noSystem) {
    settings.systemLookup = [](const QString&, LookupFamily) -> QList<QHostAddress> {
      throw AppError(QStringLiteral("system resolver skipped"));
    };
  }
  QString answeredBy;
  settings.onStep = [verbose, &answeredBy](const ResolverStepReport& step) {
    if (!step.addresses.isEmpty()) answeredBy = step.step;
    if (!verbose) return;
    const QString outcome = step.failed ? QStringLiteral("failed or timed out")
                                        : QStringLiteral("%1 address(es)").arg(step.addresses.size());
    writeErr(QStringLiteral("%1: %2 ms, %3\n").arg(step.step).arg(step.elapsed.count()).arg(outcome));
  };

  QElapsedTimer timer;
  timer.start();
  const QStringList addresses =
      co_await ServerResolver::resolveAllVlessServerIpv4s(parsed.positional().front(), settings);
  if (verbose) {
    const QString source = !addresses.isEmpty() && answeredBy.isEmpty() ? QStringLiteral("IPv4 literal in the link")
                           : answeredBy.isEmpty()                       ? QStringLiteral("nothing")
                                                                        : answeredBy;
    writeErr(QStringLiteral("answered by: %1 (%2 ms in all)\n").arg(source).arg(timer.elapsed()));
  }
  if (addresses.isEmpty()) {
    writeErr(QStringLiteral("no IPv4 address found\n"));
    co_return 1;
  }
  writeOut(addresses.join(u'\n') + u'\n');
  co_return 0;
}

}  // namespace

Command resolveCommand() {
  return {QStringLiteral("resolve"),
          QStringLiteral("SUB [--verbose] [--no-system] [--google-doh ORIGIN] [--cloudflare-doh ORIGIN] "
                         "[--udp-resolver IPV4]... [--udp-port N]"),
          QStringLiteral("the server's IPv4 addresses, one per line; --verbose tells on stderr which step "
                         "answered and how long each took"),
          &runResolve};
}

}  // namespace vesk::tools
