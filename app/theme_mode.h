#pragma once

namespace vesk {

// The user's theme setting; the numeric values are the persisted order.
enum class ThemeMode { system = 0, light = 1, dark = 2 };

enum class Brightness { light, dark };

}  // namespace vesk
