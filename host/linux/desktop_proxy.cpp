/*
 * Points the session's proxy setting at local ports and later puts the former values back. The
 * apply step reads the current values, journals them and only then writes, so the originals are on
 * disk before the first change. A restore works from the copy in memory, a replay from the one on
 * disk, and both keep the journal when a write fails. A journal that is still there therefore
 * stands for values not yet put back, and a new apply stops when it cannot clear it.
 */
#include "host/linux/desktop_proxy.h"

#include "host/linux/desktop_command.h"
#include "host/linux/desktop_proxy_journal.h"
#include "host/linux/desktop_proxy_settings.h"
#include "host/linux/gnome_proxy_settings.h"
#include "host/linux/kde_proxy_settings.h"

#include <QStandardPaths>

#include <optional>
#include <utility>

namespace vesk::linux_host {

namespace {

const QString kNone = QStringLiteral("none");

// Desktops that keep the proxy in org.gnome.system.proxy, as XDG_CURRENT_DESKTOP names them.
bool usesGnomeSettings(const QString& desktop) {
  static const QStringList kGnomeBased = {QStringLiteral("GNOME"),      QStringLiteral("Unity"),
                                          QStringLiteral("Budgie"),     QStringLiteral("Cinnamon"),
                                          QStringLiteral("X-Cinnamon"), QStringLiteral("Pantheon")};
  // The prefix takes in session variants such as GNOME-Classic, which the exact list would miss.
  return kGnomeBased.contains(desktop, Qt::CaseInsensitive) ||
         desktop.startsWith(QStringLiteral("GNOME-"), Qt::CaseInsensitive);
}

bool validPort(int port) {
  return port > 0 && port <= 65535;
}

// Picks the desktop, journals its values before the first change and puts them back.
class SessionDesktopProxy final : public DesktopProxy {
 public:
  SessionDesktopProxy(const QString& journalPath, DesktopProxyTools tools)
      : tools_(std::move(tools)),
        command_(tools_.environment, tools_.commandTimeoutMs),
        journal_(journalPath) {}

  QString apply(const DesktopProxyTarget& target) override {
    // Without this, a second apply would read the loopback values written by the first and save
    // them as the user's own.
    if (applied_) restore();
    // Values a previous run left behind are the user's own; they go back before anything is saved again.
    if (journal_.exists()) replayJournal();
    // Still there after the replay, for example because a tool is missing. Going on would
    // overwrite the only copy of the user's values.
    if (journal_.exists()) {
      qWarning("desktop proxy: the previous values could not be put back; the setting is left alone");
      return kNone;
    }
    // Checked after the old values are back, so a target with port 0 still undoes an earlier apply
    // but changes nothing new.
    if (!validPort(target.httpPort) || !validPort(target.socksPort)) return kNone;
    std::unique_ptr<DesktopProxySettings> settings = sessionSettings();
    if (!settings) return kNone;
    const std::optional<ProxySettingValues> saved = settings->read();
    if (!saved) {
      qWarning("desktop proxy: the %s proxy setting could not be read", qPrintable(settings->desktop()));
      return kNone;
    }
    if (!journal_.write(settings->desktop(), *saved)) {
      qWarning("desktop proxy: the journal could not be written");
      return kNone;
    }

    const ProxySettingValues wanted = settings->valuesFor(target);
    ProxySettingValues touched;
    for (const ProxySettingValue& setting : wanted) {
      // A failed or killed write may still have landed, so its key is put back too.
      touched.push_back(savedValue(*saved, setting.key));
      if (!settings->write(setting)) {
        qWarning("desktop proxy: writing %s failed; putting back what changed", qPrintable(setting.key));
        // Undone in reverse: if A and B were written and C failed, the order is C, B, A. As the
        // switch is written last, a failure there makes it the first to go back.
        ProxySettingValues undo(touched.rbegin(), touched.rend());
        // When the undo fails too, the journal stays. Nothing is marked as applied, so restore
        // will not act; the next replay has to.
        if (writeAll(*settings, undo)) {
          journal_.remove();
        }
        settings->announceChange();
        return kNone;
      }
    }
    settings->announceChange();
    // Taken before the move below, which leaves settings null.
    const QString desktop = settings->desktop();
    applied_ = Applied{std::move(settings), *saved};
    return desktop;
  }

  void restore() override {
    if (!applied_) return;
    // The state is cleared before writing, so a second restore does nothing even if this one
    // fails; from then on the journal is the copy that counts.
    Applied applied = std::move(*applied_);
    applied_.reset();
    const bool restored = writeAll(*applied.settings, applied.saved);
    applied.settings->announceChange();
    // Kept when something did not go back: the next start tries again from it.
    if (restored) {
      journal_.remove();
    } else {
      qWarning("desktop proxy: some values could not be put back; they stay in the journal");
    }
  }

  void replayJournal() override {
    if (!journal_.exists()) return;
    // Only the keys listed here are accepted, so a journal that names another key is rejected
    // before anything is written.
    const std::optional<DesktopProxyJournal::Entry> entry =
        journal_.read({{QStringLiteral("gnome"), GnomeProxySettings::settingKeys()},
                       {QStringLiteral("kde"), KdeProxySettings::settingKeys()}});
    if (!entry) {
      qWarning("desktop proxy: the journal is damaged; removed without acting on it");
      journal_.remove();
      return;
    }
    // Chosen by the name in the journal, not by the current session: the user may have logged in
    // to a different desktop since, and the values belong to the one that was changed.
    const std::unique_ptr<DesktopProxySettings> settings = settingsFor(entry->desktop);
    if (!settings) {
      qWarning("desktop proxy: the tools for the journal's %s setting are missing; the journal is kept",
               qPrintable(entry->desktop));
      return;
    }
    const bool restored = writeAll(*settings, entry->values);
    settings->announceChange();
    if (restored) {
      journal_.remove();
    } else {
      qWarning("desktop proxy: some journaled values could not be put back; the journal is kept");
    }
  }

 private:
  // Keeps the settings object with its values, so that restore writes to the same desktop that
  // apply changed.
  struct Applied {
    std::unique_ptr<DesktopProxySettings> settings;
    ProxySettingValues saved;
  };

  static ProxySettingValue savedValue(const ProxySettingValues& saved, const QString& key) {
    for (const ProxySettingValue& setting : saved) {
      if (setting.key == key) return setting;
    }
    // A key that was not saved counts as unset, and writing it back removes it.
    return {key, std::nullopt};
  }

  // Writes every value, going on past a failure so that as much as possible is back; true when all were.
  static bool writeAll(const DesktopProxySettings& settings, const ProxySettingValues& values) {
    bool all = true;
    for (const ProxySettingValue& setting : values) {
      if (!settings.write(setting)) {
        qWarning("desktop proxy: putting back %s failed", qPrintable(setting.key));
        all = false;
      }
    }
    return all;
  }

  // The settings of the desktop this session runs, when its tools are there.
  std::unique_ptr<DesktopProxySettings> sessionSettings() const {
    // The variable is a colon-separated list. With "ubuntu:GNOME", the first name matches nothing
    // and the second selects gnome; a match whose tools are missing lets the search go on.
    const QStringList desktops = tools_.environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"))
                                     .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
      if (usesGnomeSettings(desktop)) {
        if (auto settings = settingsFor(QStringLiteral("gnome"))) return settings;
      } else if (desktop.compare(QStringLiteral("KDE"), Qt::CaseInsensitive) == 0) {
        if (auto settings = settingsFor(QStringLiteral("kde"))) return settings;
      }
    }
    return nullptr;
  }

  std::unique_ptr<DesktopProxySettings> settingsFor(const QString& desktop) const {
    if (desktop == QStringLiteral("gnome")) {
      if (tools_.gsettings.isEmpty() || !GnomeProxySettings::isAvailable(tools_.gsettings, command_))
        return nullptr;
      return std::make_unique<GnomeProxySettings>(tools_.gsettings, command_);
    }
    if (desktop == QStringLiteral("kde")) {
      // Both the reader and the writer are required. The D-Bus tool may be missing, since a failed
      // announcement is harmless.
      if (tools_.kreadconfig.isEmpty() || tools_.kwriteconfig.isEmpty()) return nullptr;
      return std::make_unique<KdeProxySettings>(tools_.kreadconfig, tools_.kwriteconfig, tools_.dbusSend,
                                                command_);
    }
    return nullptr;
  }

  // Must stay declared before command_, which is initialized from its environment and time limit;
  // members are built in declaration order.
  DesktopProxyTools tools_;
  DesktopCommand command_;
  DesktopProxyJournal journal_;
  std::optional<Applied> applied_;
};

// The order of the names is the order of preference; an empty result means that none was found.
QString firstExecutable(const QStringList& names) {
  for (const QString& name : names) {
    const QString path = QStandardPaths::findExecutable(name);
    if (!path.isEmpty()) return path;
  }
  return {};
}

}  // namespace

DesktopProxyTools SystemDesktopProxyTools() {
  DesktopProxyTools tools;
  tools.gsettings = firstExecutable({QStringLiteral("gsettings")});
  tools.kreadconfig = firstExecutable({QStringLiteral("kreadconfig5"), QStringLiteral("kreadconfig6")});
  tools.kwriteconfig = firstExecutable({QStringLiteral("kwriteconfig5"), QStringLiteral("kwriteconfig6")});
  tools.dbusSend = firstExecutable({QStringLiteral("dbus-send")});
  tools.environment = QProcessEnvironment::systemEnvironment();
  return tools;
}

std::unique_ptr<DesktopProxy> MakeDesktopProxy(const QString& journalPath) {
  return MakeDesktopProxy(journalPath, SystemDesktopProxyTools());
}

std::unique_ptr<DesktopProxy> MakeDesktopProxy(const QString& journalPath, DesktopProxyTools tools) {
  return std::make_unique<SessionDesktopProxy>(journalPath, std::move(tools));
}

}  // namespace vesk::linux_host
