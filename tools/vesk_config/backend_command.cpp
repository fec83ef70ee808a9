#include "app/services/singbox_config.h"
#include "tools/vesk_config/command.h"

namespace vesk::tools {
namespace {

QCoro::Task<int> runBackend(QStringList args) {
  const CommandArgs parsed(args, {QStringLiteral("--program-dir")});
  if (parsed.positional().size() != 1) throw UsageError{QStringLiteral("backend takes one subscription")};
  const bool singBox = co_await SingboxConfig::canUseSingBoxForSubscription(
      parsed.positional().front(), parsed.value(QStringLiteral("--program-dir")));
  writeOut(singBox ? QStringLiteral("singbox\n") : QStringLiteral("xray\n"));
  co_return 0;
}

}  // namespace

Command backendCommand() {
  return {QStringLiteral("backend"), QStringLiteral("SUB [--program-dir DIR]"),
          QStringLiteral("singbox or xray: the core the application would start (DIR/bin holds the cores; "
                         "default: this program's folder)"),
          &runBackend};
}

}  // namespace vesk::tools
