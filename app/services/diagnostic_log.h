#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "app/services/rate_limited_console.h"

namespace vesk {

// The process-wide in-memory log of what the session and the connection did, echoed to the console with
// the "[VeskVPNdiag] " prefix. Operations are static; the one instance exists for the revision signal.
class DiagnosticLog : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = 900;

  // Appends one line stamped with the local time; never fails and never waits on the console.
  static void add(const QString& text);

  // Describes a subscription string by its length and two short ends, never the whole value.
  static QString redactUrl(const std::optional<QString>& value);

  // Increases by one after every added line; revisionChanged carries the new value.
  static int revision();
  static DiagnosticLog* instance();

  // The held lines, oldest first.
  static QStringList lines();

  // "2026-12-14T15:23:45.123" in local time, with three more digits when the microseconds are not zero.
  static QString _formatTime(std::chrono::system_clock::time_point time);

  // Where console lines go (standard error unless replaced); the replacement receives every later line.
  static void setConsoleSink(RateLimitedConsole::Sink sink);
  // Waits until every line added so far has been printed.
  static void flushConsole();

 signals:
  void revisionChanged(int revision);

 private:
  DiagnosticLog() = default;

  QStringList _lines;
  int _revision = 0;
};

}  // namespace vesk
