#include "app/services/xray_config.h"
#include "tools/vesk_config/command.h"

namespace vesk::tools {
namespace {

QCoro::Task<int> runXray(QStringList args) {
  const CommandArgs parsed(args, {QStringLiteral("--listen"), QStringLiteral("--server-address"),
                                  QStringLiteral("--socks-user"), QStringLiteral("--socks-pass")});
  if (parsed.positional().size() != 1) throw UsageError{QStringLiteral("xray takes one subscription")};
  if (parsed.has(QStringLiteral("--socks-user")) != parsed.has(QStringLiteral("--socks-pass"))) {
    throw UsageError{QStringLiteral("--socks-user and --socks-pass go together")};
  }
  const XrayConfig::SocksAccount account{parsed.value(QStringLiteral("--socks-user")),
                                         parsed.value(QStringLiteral("--socks-pass"))};
  const QString document = co_await XrayConfig::buildConfigFromSubscription(
      parsed.positional().front(), parsed.value(QStringLiteral("--listen")),
      parsed.value(QStringLiteral("--server-address")), account);
  writeOut(document);
  co_return 0;
}

}  // namespace

Command xrayCommand() {
  return {QStringLiteral("xray"),
          QStringLiteral("SUB [--listen ADDR] [--server-address ADDR] [--socks-user U --socks-pass P]"),
          QStringLiteral("the Xray document; without --socks-user the SOCKS inbound has no authentication"),
          &runXray};
}

}  // namespace vesk::tools
