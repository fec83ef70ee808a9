#pragma once

#include "host/linux/desktop_proxy.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace vesk::linux_host::testing {

using Snapshot = std::map<QString, std::optional<QString>>;

// A private desktop session: its own HOME and config folder, gsettings on its keyfile backend, KDE's config
// tools on its kioslaverc, and a dbus-send that only records the signals it is asked to send.
class DesktopSandbox {
 public:
  enum class Failure {
    kNone,        // every write goes through
    kExitBefore,  // the chosen write exits 1 without writing
    kExitAfter,   // the chosen write lands, then exits 1
    kHang,        // the chosen write never ends
    kEvery,       // every write exits 1 without writing
  };

  DesktopSandbox();

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString journalPath() const { return path(QStringLiteral("data/desktop-proxy.journal")); }
  QProcessEnvironment environment() const { return environment_; }
  // The real tools in this session; `desktop` goes into XDG_CURRENT_DESKTOP (nothing = unset).
  DesktopProxyTools tools(const std::optional<QString>& desktop) const;

  // A stand-in for a real tool that counts its writes, records each one ("journal <arguments>" or
  // "nojournal <arguments>", whether the journal existed then) and fails the `failAt`-th as told.
  QString gsettingsWrapper(Failure failure = Failure::kNone, int failAt = 0) const;
  QString kwriteconfigWrapper(Failure failure = Failure::kNone, int failAt = 0) const;
  QStringList writeLog() const;
  QStringList sentSignals() const;

  QString run(const QString& program, const QStringList& arguments) const;
  void gsettingsSet(const QString& schema, const QString& key, const QString& value) const;
  QString gsettingsGet(const QString& schema, const QString& key) const;
  // Every key of org.gnome.system.proxy and its child schemas, as `gsettings get` prints it.
  Snapshot gnomeSnapshot() const;
  // Every "[group]key" of kioslaverc with its stored text.
  Snapshot kdeSnapshot() const;
  void writeKioslaverc(const QByteArray& text) const;

 private:
  QString wrapper(const QString& name, const QString& real, const QString& isWrite, Failure failure,
                  int failAt) const;

  QTemporaryDir dir_;
  QProcessEnvironment environment_;
};

}  // namespace vesk::linux_host::testing
