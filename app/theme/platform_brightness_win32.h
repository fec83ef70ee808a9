#pragma once

// Windows' light/dark setting for PlatformBrightness. Elsewhere the functions answer nothing and
// install nothing.

#include <functional>
#include <optional>

#include "app/theme/theme_mode.h"

namespace vesk {

// HKCU\...\Themes\Personalize\AppsUseLightTheme: dark exactly when it is 0; empty when unreadable.
std::optional<Brightness> readWindowsAppsBrightness();

// Calls `onChange` for every WM_SETTINGCHANGE that names "ImmersiveColorSet". Returns the filter to
// remove later (null where there is nothing to watch).
class BrightnessMessageFilter;
BrightnessMessageFilter* installBrightnessMessageFilter(std::function<void()> onChange);
void removeBrightnessMessageFilter(BrightnessMessageFilter* filter);

}  // namespace vesk
