#include "app/services/singbox_config.h"
#include "tools/vesk_config/command.h"
#include "tools/vesk_config/routing_arguments.h"

namespace vesk::tools {
namespace {

constexpr RoutingArguments kRouting(RoutingArguments::Core::kSingBox);

QCoro::Task<int> runSingbox(QStringList args) {
  const CommandArgs parsed(args, QStringList{QStringLiteral("--server-ip")} + kRouting.valueOptions(),
                           kRouting.flags());
  if (parsed.positional().size() != 1) throw UsageError{QStringLiteral("singbox takes one subscription")};
  const RoutingOptions options = kRouting.read(parsed);
  const QString document = co_await SingboxConfig::buildConfigFromSubscription(
      parsed.positional().front(), parsed.values(QStringLiteral("--server-ip")), options);
  writeOut(document);
  co_return 0;
}

}  // namespace

Command singboxCommand() {
  return {QStringLiteral("singbox"), QStringLiteral("SUB [--server-ip ADDR]... ") + kRouting.usage(),
          QStringLiteral(
              "the sing-box document; each --server-ip gets a bypass rule; --leak-guard: strict routing;\n"
              "      --direct-ru: .ru, .рф and .su go direct; --direct-domain NAME (that name) or *.NAME\n"
              "      (and every name under it) and --direct-program PATH (its traffic) go direct"),
          &runSingbox};
}

}  // namespace vesk::tools
