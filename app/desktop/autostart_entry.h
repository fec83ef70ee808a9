#pragma once

#include <QString>
#include <optional>

namespace vesk {

// The per-user entry that starts the program at sign-in, hidden in the tray (`--minimized`): the Run key
// value on Windows, an XDG autostart desktop entry elsewhere.
class AutostartEntry {
 public:
  static constexpr char kMinimizedArgument[] = "--minimized";

  virtual ~AutostartEntry() = default;

  // The command line the entry holds as stored; none without an entry.
  virtual std::optional<QString> command() const = 0;
  // The command line that `write(program)` stores.
  virtual QString commandFor(const QString& program) const = 0;
  // Creates or replaces the entry for `program`; false when it could not be stored.
  virtual bool write(const QString& program) = 0;
  // Removes the entry; true also when there was none.
  virtual bool remove() = 0;

  // Writes the entry again when it is missing or starts another program (the program moved). False only
  // when a needed write failed.
  bool repair(const QString& program);

  // The process-wide entry: the platform's own unless one was set (tests); null restores it.
  static AutostartEntry& instance();
  static void setInstance(AutostartEntry* entry);
  // The program that the entry starts: this process's executable, the host.
  static QString currentProgram();
};

}  // namespace vesk
