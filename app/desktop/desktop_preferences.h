#pragma once

#include <QString>
#include <optional>

#include "app/services/connection_mode.h"

namespace vesk {

// The desktop choices kept beside the other plain values: hiding to the tray on close, starting at sign-in,
// connecting at start, the connection mode, and whether the tray's "still running" message was shown once. Reads and writes
// at once; an unreadable store reads as the defaults.
class DesktopPreferences {
 public:
  static constexpr auto kCloseToTrayKey = "veskvpn_close_to_tray";
  static constexpr auto kStartAtLoginKey = "veskvpn_start_at_login";
  static constexpr auto kConnectAtStartKey = "veskvpn_connect_at_start";
  static constexpr auto kTrayHintShownKey = "veskvpn_tray_hint_shown";
  static constexpr auto kConnectionModeKey = "veskvpn_connection_mode";

  // Plain values in the INI file at `settingsFile` (the platform store when empty), as StorageService.
  explicit DesktopPreferences(QString settingsFile = {});

  // On unless "false" is stored.
  bool closeToTray() const;
  void setCloseToTray(bool on);
  // Off unless "true" is stored.
  bool startAtLogin() const;
  void setStartAtLogin(bool on);
  bool connectAtStart() const;
  void setConnectAtStart(bool on);
  bool trayHintShown() const;
  void setTrayHintShown();
  // The stored choice; none when nothing or an unknown value is stored.
  std::optional<ConnectionMode> connectionMode() const;
  void setConnectionMode(ConnectionMode mode);

 private:
  bool read(const char* key, bool otherwise) const;
  void write(const char* key, bool on) const;

  QString settingsFile_;
};

}  // namespace vesk
