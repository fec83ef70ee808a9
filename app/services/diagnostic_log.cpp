#include "app/services/diagnostic_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <memory>
#include <mutex>

namespace vesk {
namespace {

constexpr auto kConsolePrefix = "[VeskVPNdiag] ";
constexpr int kRedactShortLimit = 20;
constexpr int kRedactHead = 10;
constexpr int kRedactTail = 6;

// The console outlives the log instance: it is a function-local static so that its destructor, at exit,
// prints whatever is still queued.
struct Console {
  std::mutex mutex;
  RateLimitedConsole::Sink sink = &RateLimitedConsole::writeToStandardError;
  RateLimitedConsole printer{[this](const QByteArray& line) {
    RateLimitedConsole::Sink current;
    {
      std::lock_guard lock(mutex);
      current = sink;
    }
    current(line);
  }};
};

Console& console() {
  static Console& instance = [] () -> Console& {
    static Console created;
    // Ended with the application object, while every thread still runs (see RateLimitedConsole::stop).
    qAddPostRoutine([] { console().printer.stop(); });
    return created;
  }();
  return instance;
}

}  // namespace

DiagnosticLog* DiagnosticLog::instance() {
  // Never destroyed: lines may be added until the very end of the process.
  static DiagnosticLog* log = new DiagnosticLog;
  return log;
}

void DiagnosticLog::add(const QString& text) {
  DiagnosticLog* log = instance();
  const QString line = QLatin1Char('[') + _formatTime(std::chrono::system_clock::now()) + QLatin1String("] ") + text;
  log->_lines.append(line);
  while (log->_lines.size() > kMaxLines) log->_lines.removeFirst();
  ++log->_revision;
  emit log->revisionChanged(log->_revision);
  console().printer.print(kConsolePrefix + line.toUtf8());
}

QString DiagnosticLog::redactUrl(const std::optional<QString>& value) {
  if (!value || value->isEmpty()) return QStringLiteral("(empty)");
  const QString trimmed = value->trimmed();
  const auto n = trimmed.size();
  if (n <= kRedactShortLimit) return QStringLiteral("len=%1 (short)").arg(n);
  return QStringLiteral("len=%1 start=%2\u2026 end=\u2026%3").arg(n).arg(trimmed.left(kRedactHead), trimmed.right(kRedactTail));
}

int DiagnosticLog::revision() { return instance()->_revision; }

QStringList DiagnosticLog::lines() { return instance()->_lines; }

QString DiagnosticLog::_formatTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  auto millis = micros / 1000;
  auto subMillis = micros % 1000;
  if (subMillis < 0) {  // before 1970: floor, not truncate
    subMillis += 1000;
    millis -= 1;
  }
  QString text = QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
  if (subMillis != 0) text += QStringLiteral("%1").arg(subMillis, 3, 10, QLatin1Char('0'));
  return text;
}

void DiagnosticLog::setConsoleSink(RateLimitedConsole::Sink sink) {
  Console& c = console();
  c.printer.waitUntilDrained();
  std::lock_guard lock(c.mutex);
  c.sink = sink ? std::move(sink) : RateLimitedConsole::Sink(&RateLimitedConsole::writeToStandardError);
}

void DiagnosticLog::flushConsole() { console().printer.waitUntilDrained(); }

}  // namespace vesk
