#pragma once

#include <QIcon>
#include <QImage>

#include "app/desktop/tray_status.h"

namespace vesk {

// The tray's pictures: the dashboard's shield, an outline while off (grey) or connecting (primary, with a
// dot), filled green when connected and filled in the error colour with "!" after a failure. Drawn, at
// the usual tray sizes.
struct TrayPictures {
  static QImage image(TrayStatus::Picture picture, int side);
  static QIcon icon(TrayStatus::Picture picture);
};

}  // namespace vesk
