// The main shell on each tab, the message bar, the support screen and the component gallery.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <cstdio>

#include "app/screens/main_shell.h"
#include "app/screens/support_screen.h"
#include "app/widgets/theme_animator.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_text_field.h"
#include "tools/screenshots/gallery_page.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

QWidget* placeholder(const QString& text) {
  auto* label = new ThemedLabel(text, [](const VeskTheme& t) {
    return t.text.titleMedium.withColor(withOpacity(t.colors.onSurfaceVariant, 0.6));
  });
  label->setAlignment(Qt::AlignCenter);
  return label;
}

MainShell* shell(int index) {
  MainShell::Inputs in;
  in.selectedIndex = index;
  in.homeTab = [] { return placeholder(QStringLiteral("Главная")); };
  in.settingsTab = [] { return placeholder(QStringLiteral("Настройки")); };
  return new MainShell(in);
}

bool render(const QString& out, const QString& suffix, QSize size) {
  bool ok = true;
  {
    std::unique_ptr<QWidget> w(onPage(new SupportScreen));
    ok &= save(w.get(), out, QStringLiteral("support") + suffix, size);
  }
  const char* tabs[] = {"main_shell_home", "main_shell_support", "main_shell_settings"};
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<QWidget> w(shell(i));
    ok &= save(w.get(), out, QLatin1String(tabs[i]) + suffix, size);
  }
  {
    std::unique_ptr<QWidget> w(shell(1));
    w->resize(size);
    VeskMessageBar::show(w.get(), QStringLiteral("Укажите ссылку поддержки при сборке: VESK_SUPPORT"));
    ok &= save(w.get(), out, QStringLiteral("message_bar") + suffix, size);
  }
  {
    auto* gallery = new GalleryPage;
    std::unique_ptr<QWidget> w(gallery);
    w->resize(size);
    w->show();
    QApplication::setActiveWindow(w.get());
    if (auto* f = gallery->findChild<VeskTextField*>(QStringLiteral("galleryFocusedField"))) {
      f->lineEdit()->setFocus(Qt::OtherFocusReason);
    }
    settle(250);
    ok &= save(w.get(), out, QStringLiteral("gallery") + suffix, size, true);
  }
  return ok;
}

const bool registered = registerScenes("shell", render);

}  // namespace

// One frame half-way through a change from light to dark.
bool saveThemeChangeHalfway(const QString& out) {
  ThemeController::instance().resetTo(ThemeMode::light);
  std::unique_ptr<QWidget> w(shell(1));
  w->resize(1280, 720);
  w->show();
  settle();
  static_cast<MainShell*>(w.get())->finishTransitions();
  ThemeController::instance().setThemeMode(ThemeMode::dark);
  ThemeController::instance().animator().seek(ThemeAnimator::kDurationMs / 2);
  const QString path = QDir(out).filePath(QStringLiteral("theme_change_halfway_1280.png"));
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace vesk::shots
