#include "app/services/singbox_config.h"
#include "tools/vesk_config/command.h"

namespace vesk::tools {
namespace {

QCoro::Task<int> runSingbox(QStringList args) {
  const CommandArgs parsed(args, {QStringLiteral("--server-ip")});
  if (parsed.positional().size() != 1) throw UsageError{QStringLiteral("singbox takes one subscription")};
  const QString document = co_await SingboxConfig::buildConfigFromSubscription(
      parsed.positional().front(), parsed.values(QStringLiteral("--server-ip")));
  writeOut(document);
  co_return 0;
}

}  // namespace

Command singboxCommand() {
  return {QStringLiteral("singbox"), QStringLiteral("SUB [--server-ip ADDR]..."),
          QStringLiteral("the sing-box document; each --server-ip gets a bypass rule"), &runSingbox};
}

}  // namespace vesk::tools
