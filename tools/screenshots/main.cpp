// Renders every screen in light and dark, wide (1280 x 720) and narrow (700 x 720), offscreen, to PNG files
// named <screen>_<theme>_<width>.png: the Russian interface in OUTDIR, the English one in OUTDIR/en. Each
// *_scenes.cpp registers its group.
// Usage: screenshots [OUTDIR [GROUP...]]   (GROUP: the name a scenes file registers, e.g. dashboard)
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "app/foundation/ui_language.h"
#include "app/widgets/theme_controller.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
bool saveThemeChangeHalfway(const QString& out);
}

int main(int argc, char** argv) {
  using namespace vesk;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
  QStringList groups;
  for (int i = 2; i < argc; ++i) groups << QString::fromLocal8Bit(argv[i]);
  QDir().mkpath(out);
  bool ok = true;
  const QList<QSize> sizes{{1280, 720}, {700, 720}};
  for (const auto& [language, folder] : {std::pair{UiLanguage::russian, out}, std::pair{UiLanguage::english, out + "/en"}}) {
    if (!installUiLanguage(language)) {
      std::fprintf(stderr, "screenshots: the English translation is missing\n");
      return 1;
    }
    QDir().mkpath(folder);
    for (const auto& [mode, themeName] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
      ThemeController::instance().resetTo(mode);
      for (const QSize size : sizes) {
        const QString suffix = QStringLiteral("_%1_%2").arg(QLatin1String(themeName)).arg(size.width());
        for (const auto& [name, scenes] : shots::registeredScenes()) {
          if (groups.isEmpty() || groups.contains(name)) ok &= scenes(folder, suffix, size);
        }
      }
    }
  }
  installUiLanguage(UiLanguage::russian);
  if (groups.isEmpty()) ok &= shots::saveThemeChangeHalfway(out);
  return ok ? 0 : 1;
}
