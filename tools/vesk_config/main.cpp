// vesk-config: what the application makes of a subscription string, one subcommand per question.
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <vector>

#include "app/foundation/app_error.h"
#include "tools/vesk_config/command.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using vesk::tools::Command;

std::vector<Command> commands() {
  return {
      vesk::tools::linkCommand(),
      vesk::tools::xrayCommand(),
      vesk::tools::singboxCommand(),
      vesk::tools::backendCommand(),
      vesk::tools::resolveCommand(),
  };
}

QString helpText(const std::vector<Command>& all) {
  QString text = QStringLiteral(
      "Usage: vesk-config COMMAND SUB [OPTIONS]\n"
      "\n"
      "SUB is a subscription string as the backend issues it: a vless:// link, the http(s) address of a\n"
      "subscription document (downloaded as the application does), or base64 text of a link list.\n"
      "Documents and JSON are printed exactly as the application writes them, without a trailing newline.\n"
      "A build failure prints its message to stderr and exits with 1; a bad command line exits with 2.\n"
      "\n"
      "Commands:\n");
  for (const Command& command : all) {
    text += QStringLiteral("  %1 %2\n      %3\n").arg(command.name, command.usage, command.summary);
  }
  return text;
}

QCoro::Task<void> drive(const Command& command, QStringList args, int& exitCode) {
  try {
    exitCode = co_await command.run(std::move(args));
  } catch (const vesk::tools::UsageError& error) {
    vesk::tools::writeErr(QStringLiteral("vesk-config %1: %2\nUsage: vesk-config %1 %3\n")
                              .arg(command.name, error.message, command.usage));
    exitCode = vesk::tools::kUsageExit;
  } catch (const vesk::AppError& error) {
    vesk::tools::writeErr(error.message() + u'\n');
    exitCode = 1;
  }
  QCoreApplication::exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Documents and messages are written byte for byte as on every other platform: no "\r\n" for "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  QCoreApplication app(argc, argv);
  const std::vector<Command> all = commands();
  QStringList args = QCoreApplication::arguments().mid(1);
  if (args.isEmpty() || args.front() == u"--help" || args.front() == u"-h" || args.front() == u"help") {
    (args.isEmpty() ? vesk::tools::writeErr : vesk::tools::writeOut)(helpText(all));
    return args.isEmpty() ? vesk::tools::kUsageExit : 0;
  }
  const QString name = args.takeFirst();
  const auto found = std::find_if(all.begin(), all.end(), [&](const Command& c) { return c.name == name; });
  if (found == all.end()) {
    vesk::tools::writeErr(QStringLiteral("vesk-config: unknown command %1\n\n").arg(name) + helpText(all));
    return vesk::tools::kUsageExit;
  }
  if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
    vesk::tools::writeOut(
        QStringLiteral("Usage: vesk-config %1 %2\n  %3\n").arg(found->name, found->usage, found->summary));
    return 0;
  }

  int exitCode = 0;
  std::optional<QCoro::Task<void>> task;
  // Started from the loop so that a command finishing at once still meets a running loop to end.
  QTimer::singleShot(0, &app, [&] { task.emplace(drive(*found, args, exitCode)); });
  app.exec();
  return exitCode;
}
