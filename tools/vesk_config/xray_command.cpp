#include "app/services/xray_config.h"
#include "tools/vesk_config/command.h"
#include "tools/vesk_config/routing_arguments.h"

namespace vesk::tools {
namespace {

constexpr RoutingArguments kRouting(RoutingArguments::Core::kXray);

QCoro::Task<int> runXray(QStringList args) {
  const CommandArgs parsed(args,
                           QStringList{QStringLiteral("--listen"), QStringLiteral("--server-address"),
                                       QStringLiteral("--socks-user"), QStringLiteral("--socks-pass")} +
                               kRouting.valueOptions(),
                           kRouting.flags());
  if (parsed.positional().size() != 1) throw UsageError{QStringLiteral("xray takes one subscription")};
  if (parsed.has(QStringLiteral("--socks-user")) != parsed.has(QStringLiteral("--socks-pass"))) {
    throw UsageError{QStringLiteral("--socks-user and --socks-pass go together")};
  }
  const XrayConfig::SocksAccount account{parsed.value(QStringLiteral("--socks-user")),
                                         parsed.value(QStringLiteral("--socks-pass"))};
  const RoutingOptions options = kRouting.read(parsed);
  const QString document = co_await XrayConfig::buildConfigFromSubscription(
      parsed.positional().front(), parsed.value(QStringLiteral("--listen")),
      parsed.value(QStringLiteral("--server-address")), account, options);
  writeOut(document);
  co_return 0;
}

}  // namespace

Command xrayCommand() {
  return {QStringLiteral("xray"),
          QStringLiteral("SUB [--listen ADDR] [--server-address ADDR] [--socks-user U --socks-pass P] ") +
              kRouting.usage(),
          QStringLiteral(
              "the Xray document; without --socks-user the SOCKS inbound has no authentication;\n"
              "      --direct-ru: .ru, .рф and .su go direct (with --geoip: geoip.dat lies beside the\n"
              "      core, Russian addresses too); --direct-domain NAME or *.NAME goes direct; anything\n"
              "      direct needs --direct-interface, the adapter the direct outbound is bound to;\n"
              "      --leak-guard changes nothing in this document"),
          &runXray};
}

}  // namespace vesk::tools
