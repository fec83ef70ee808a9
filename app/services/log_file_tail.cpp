#include "app/services/log_file_tail.h"

#include <QFile>
#include <QRegularExpression>

namespace vesk {
namespace {

constexpr qint64 kChunk = 64 * 1024;

// Cores write coloured levels ("\x1b[36mINFO\x1b[0m") even into a file.
QString withoutColourCodes(QString line) {
  static const QRegularExpression escape(QStringLiteral("\x1b\\[[0-9;]*[A-Za-z]"));
  return line.remove(escape);
}

}  // namespace

std::optional<QStringList> LogFileTail::lastLines(const QString& path, int count) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (count <= 0) return QStringList{};

  // Reads chunks backwards until the kept bytes hold `count` whole lines (count line breaks before the
  // last line's start) or the start of the file is reached.
  const qint64 size = file.size();
  const qint64 floor = std::max<qint64>(0, size - kMaxBytes);
  qint64 start = size;
  QByteArray tail;
  while (start > floor && tail.count('\n') <= count) {
    const qint64 step = std::min(kChunk, start - floor);
    start -= step;
    if (!file.seek(start)) return std::nullopt;
    const QByteArray chunk = file.read(step);
    if (chunk.size() != step) return std::nullopt;
    tail.prepend(chunk);
  }

  QList<QByteArray> raw = tail.split('\n');
  // A line cut by the start of the read part is not shown half.
  if (start > 0 && !raw.isEmpty()) raw.removeFirst();
  if (!raw.isEmpty() && raw.last().isEmpty()) raw.removeLast();
  if (raw.size() > count) raw = raw.mid(raw.size() - count);

  QStringList lines;
  lines.reserve(raw.size());
  for (QByteArray& bytes : raw) {
    if (bytes.endsWith('\r')) bytes.chop(1);
    lines.append(withoutColourCodes(QString::fromUtf8(bytes)));
  }
  return lines;
}

}  // namespace vesk
