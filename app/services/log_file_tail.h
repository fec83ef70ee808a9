#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vesk {

// The end of a text log that another program may still be writing, read from the back so that a large
// file costs no more than its last lines.
class LogFileTail {
 public:
  // Beyond this many bytes from the end nothing is read, however long the lines are.
  static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

  // The last `count` lines of the file at `path` (UTF-8, invalid bytes replaced; line ends and terminal
  // colour codes removed), oldest first; nullopt when the file is missing or cannot be opened.
  static std::optional<QStringList> lastLines(const QString& path, int count);
};

}  // namespace vesk
