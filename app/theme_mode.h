#pragma once

namespace vesk {

// The user's choice of colour scheme; system follows the platform's brightness.
enum class ThemeMode { system = 0, light = 1, dark = 2 };

}  // namespace vesk
