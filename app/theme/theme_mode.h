#pragma once

namespace vesk {

// The user's choice of colour scheme; system follows the platform's brightness. The numeric values
// are the persisted order.
enum class ThemeMode { system = 0, light = 1, dark = 2 };

enum class Brightness { light, dark };

}  // namespace vesk
