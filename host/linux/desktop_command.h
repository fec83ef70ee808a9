#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::linux_host {

// Runs one desktop settings tool: no shell (the arguments go to the program as they are), no input, a time
// limit after which the tool is killed, and a bound on what it may print.
class DesktopCommand {
 public:
  DesktopCommand(QProcessEnvironment environment, int timeoutMs);

  // The tool's standard output when it ran to the end in time with exit code 0; nothing otherwise.
  std::optional<QString> run(const QString& program, const QStringList& arguments) const;

 private:
  QProcessEnvironment environment_;
  int timeoutMs_;
};

}  // namespace vesk::linux_host
