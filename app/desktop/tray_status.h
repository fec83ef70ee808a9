#pragma once

#include <QString>

#include "app/screens/home_screen.h"

namespace vesk {

// What the tray shows for the home screen's state: its picture, the tooltip and the connect item, which
// does what the dashboard's button would do now.
struct TrayStatus {
  enum class Picture { idle, connecting, connected, error };

  Picture picture = Picture::idle;
  QString toolTip;
  QString toggleText;
  bool toggleEnabled = false;
  // The item disconnects (the dashboard shows "Отключиться"); it connects otherwise.
  bool toggleDisconnects = false;
  // The item cancels the running connect (the dashboard shows "Отменить").
  bool toggleCancels = false;

  static TrayStatus of(HomeScreen::View view, const HomeScreen::State& state);
};

}  // namespace vesk
