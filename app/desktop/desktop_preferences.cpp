/*
 * Keeps the desktop choices as text in a settings store that is opened anew for each read and
 * write. The object holds only the file name, so separate instances on the same file share their
 * values through the store and not through memory. The switches go through `read` and `write`; the
 * connection mode has its own text keys from `ConnectionModes`.
 */
#include "app/desktop/desktop_preferences.h"

#include <QSettings>

#include "app/services/storage_service.h"

namespace vesk {

namespace {
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
}  // namespace

DesktopPreferences::DesktopPreferences(QString settingsFile) : settingsFile_(std::move(settingsFile)) {}

// Only the exact texts "true" and "false" count. Anything else, a missing key included, gives
// `otherwise`: a stored "1" reads as on for `closeToTray` and as off for `startAtLogin`.
bool DesktopPreferences::read(const char* key, bool otherwise) const {
  const QString stored = StorageService::openPlainSettings(settingsFile_)->value(QLatin1String(key)).toString();
  if (stored == kTrue) return true;
  if (stored == kFalse) return false;
  return otherwise;
}

void DesktopPreferences::write(const char* key, bool on) const {
  const auto settings = StorageService::openPlainSettings(settingsFile_);
  settings->setValue(QLatin1String(key), on ? kTrue : kFalse);
  // Pushes the value out now instead of at a later point of QSettings' choosing, so the next
  // opening of the store finds it.
  settings->sync();
}

bool DesktopPreferences::closeToTray() const {
  return read(kCloseToTrayKey, true);
}
void DesktopPreferences::setCloseToTray(bool on) {
  write(kCloseToTrayKey, on);
}
bool DesktopPreferences::startAtLogin() const {
  return read(kStartAtLoginKey, false);
}
void DesktopPreferences::setStartAtLogin(bool on) {
  write(kStartAtLoginKey, on);
}
bool DesktopPreferences::connectAtStart() const {
  return read(kConnectAtStartKey, false);
}
void DesktopPreferences::setConnectAtStart(bool on) {
  write(kConnectAtStartKey, on);
}
bool DesktopPreferences::trayHintShown() const {
  return read(kTrayHintShownKey, false);
}
void DesktopPreferences::setTrayHintShown() {
  write(kTrayHintShownKey, true);
}
std::optional<ConnectionMode> DesktopPreferences::connectionMode() const {
  return ConnectionModes::fromKey(
      StorageService::openPlainSettings(settingsFile_)->value(QLatin1String(kConnectionModeKey)).toString());
}
void DesktopPreferences::setConnectionMode(ConnectionMode mode) {
  const auto settings = StorageService::openPlainSettings(settingsFile_);
  settings->setValue(QLatin1String(kConnectionModeKey), ConnectionModes::key(mode));
  settings->sync();
}

}  // namespace vesk
