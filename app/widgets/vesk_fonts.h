#pragma once

#include <QChar>
#include <QFont>
#include <QString>

#include "app/theme/app_theme.h"

namespace vesk {

// The application's typefaces: Plus Jakarta Sans for Latin, Manrope for the Cyrillic letters that it
// lacks, then the system sans; icons are glyphs of the Material Icons font.
class VeskFonts {
 public:
  static constexpr const char* kTextFamily = "Plus Jakarta Sans";
  static constexpr const char* kCyrillicFamily = "Manrope";
  static constexpr const char* kIconFamily = "Material Icons";

  // Registers the fonts compiled into the resources; safe to call repeatedly. Missing files are skipped.
  static void ensureLoaded();
  static bool hasFamily(const QString& family);

  static QFont font(const TextStyle& style);
  static QFont font(qreal pixelSize, int weight, qreal letterSpacing = 0);
  static QFont iconFont(qreal pixelSize);
};

// Code points of the Material Icons glyphs in use.
namespace VeskIcons {
inline constexpr char16_t home = 0xe88a;
inline constexpr char16_t headsetMic = 0xe311;
inline constexpr char16_t settings = 0xe8b8;
inline constexpr char16_t telegram = 0xea6b;
inline constexpr char16_t verifiedUser = 0xe8e8;
inline constexpr char16_t check = 0xe5ca;
inline constexpr char16_t lightMode = 0xe518;
inline constexpr char16_t darkMode = 0xe51c;
inline constexpr char16_t brightnessAuto = 0xe1ab;
inline constexpr char16_t mail = 0xe158;
inline constexpr char16_t lock = 0xe897;
inline constexpr char16_t info = 0xe88e;
inline constexpr char16_t description = 0xe873;
inline constexpr char16_t contentCopy = 0xe14d;
inline constexpr char16_t save = 0xe161;
inline constexpr char16_t warning = 0xe002;

inline QString glyph(char16_t code) { return QString(QChar(code)); }
}  // namespace VeskIcons

}  // namespace vesk
