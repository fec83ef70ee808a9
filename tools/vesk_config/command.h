#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace vesk::tools {

// One subcommand of vesk-config. `run` gets the arguments after the subcommand's name and returns the exit
// code; an AppError it throws is printed to stderr and ends the program with code 1.
struct Command {
  QString name;
  QString usage;    // one line: arguments and options
  QString summary;  // what it prints
  QCoro::Task<int> (*run)(QStringList args);
};

// The subcommands; each is defined in its own <name>_command.cpp.
Command linkCommand();
Command xrayCommand();
Command singboxCommand();
Command backendCommand();
Command resolveCommand();

// Exit code for a command line that cannot be used.
inline constexpr int kUsageExit = 2;

// Arguments split into positional ones, "--name VALUE" options (repeatable) and "--name" flags.
class CommandArgs {
 public:
  // Throws UsageError for an option outside `valueOptions` and `flags`, or an option without its value.
  CommandArgs(const QStringList& args, const QStringList& valueOptions, const QStringList& flags = {});

  const QStringList& positional() const { return positional_; }
  QString value(const QString& option, const QString& fallback = {}) const;
  QStringList values(const QString& option) const;
  bool has(const QString& option) const { return options_.count(option) > 0; }

 private:
  QStringList positional_;
  std::map<QString, QStringList> options_;
};

struct UsageError {
  QString message;
};

// Text to standard output or error as UTF-8, exactly as given.
void writeOut(const QString& text);
void writeErr(const QString& text);

}  // namespace vesk::tools
