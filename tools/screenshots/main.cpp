// Renders every screen in light and dark, wide (1280 x 720) and narrow (700 x 720), offscreen, to PNG files
// named <screen>_<theme>_<width>.png. Usage: screenshots [OUTDIR]
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/screens/login_screen.h"
#include "app/screens/register_screen.h"
#include "app/screens/support_screen.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/main_shell.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_text_field.h"
#include "tools/screenshots/gallery_page.h"

using namespace vesk;

namespace {

void settle(int ms = 50) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Paints the page background behind a screen shown on its own.
class Page : public QWidget {
 public:
  explicit Page(QWidget* child) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
    setAutoFillBackground(true);
    onThemeChanged(this, [this] { repaintBackground(); });
    repaintBackground();
  }

 private:
  void repaintBackground() {
    QPalette p = palette();
    p.setColor(QPalette::Window, currentTheme().pageBackground);
    setPalette(p);
  }
};

// A sign-in page pushed over a placeholder home, as the landing view opens it.
template <typename Screen>
std::unique_ptr<QWidget> pushed(Screen* screen, std::function<void(Screen*)> prepare) {
  auto stack = std::make_unique<NavigationStack>(new QWidget);
  stack->push(screen);
  if (prepare) prepare(screen);
  return stack;
}

void fill(QWidget* screen, const char* field, const QString& text) {
  if (auto* f = screen->findChild<VeskTextField*>(QLatin1String(field))) f->setText(text);
}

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
  in.homeTab = [] { return placeholder(QStringLiteral("Главная (заглушка)")); };
  in.settingsTab = [] { return placeholder(QStringLiteral("Настройки (заглушка)")); };
  return new MainShell(in);
}

bool save(QWidget* w, const QString& dir, const QString& name, QSize size, bool fitHeight = false) {
  w->resize(size);
  w->show();
  settle();
  if (fitHeight && w->layout()) {
    const int h = std::max(size.height(), w->layout()->totalHeightForWidth(size.width()));
    w->resize(size.width(), std::max(h, w->sizeHint().height()));
    settle();
  }
  if (auto* s = w->findChild<MainShell*>()) s->finishTransitions();
  if (auto* s = qobject_cast<MainShell*>(w)) s->finishTransitions();
  settle();
  const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
  QDir().mkpath(out);
  bool ok = true;
  const QList<QSize> sizes{{1280, 720}, {700, 720}};
  for (const auto& [mode, themeName] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
    ThemeController::instance().resetTo(mode);
    for (const QSize size : sizes) {
      const QString suffix = QStringLiteral("_%1_%2").arg(QLatin1String(themeName)).arg(size.width());
      {
        std::unique_ptr<QWidget> w(new Page(new SupportScreen));
        ok &= save(w.get(), out, QStringLiteral("support") + suffix, size);
      }
      {
        auto w = pushed<LoginScreen>(new LoginScreen({}), nullptr);
        ok &= save(w.get(), out, QStringLiteral("login") + suffix, size);
      }
      {
        auto w = pushed<LoginScreen>(new LoginScreen({}), [](LoginScreen* s) {
          fill(s, "loginEmail", QStringLiteral("user@example.com"));
          fill(s, "loginPassword", QStringLiteral("password"));
          s->_applyState({.error = QStringLiteral("Неверный email или пароль")});
        });
        ok &= save(w.get(), out, QStringLiteral("login_error") + suffix, size);
      }
      {
        auto w = pushed<LoginScreen>(new LoginScreen({}), [](LoginScreen* s) {
          fill(s, "loginCode", QStringLiteral("12345"));
          s->_applyState({.totpStep = true, .tempToken = QStringLiteral("t"), .error = QStringLiteral("Неверный код")});
        });
        QApplication::setActiveWindow(w.get());
        ok &= save(w.get(), out, QStringLiteral("login_code") + suffix, size);
      }
      {
        auto w = pushed<LoginScreen>(new LoginScreen({}), [](LoginScreen* s) {
          fill(s, "loginEmail", QStringLiteral("user@example.com"));
          fill(s, "loginPassword", QStringLiteral("password"));
          s->_applyState({.busy = true});
        });
        ok &= save(w.get(), out, QStringLiteral("login_busy") + suffix, size);
      }
      {
        auto w = pushed<RegisterScreen>(new RegisterScreen({}), nullptr);
        ok &= save(w.get(), out, QStringLiteral("register") + suffix, size);
      }
      {
        auto w = pushed<RegisterScreen>(new RegisterScreen({}), [](RegisterScreen* s) {
          fill(s, "registerEmail", QStringLiteral("new@example.com"));
          fill(s, "registerPassword", QStringLiteral("1234567"));
          fill(s, "registerName", QStringLiteral("Анна"));
          s->_applyState({.error = QStringLiteral("Пароль минимум 8 символов")});
        });
        ok &= save(w.get(), out, QStringLiteral("register_error") + suffix, size);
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
    }
  }
  // One frame half-way through a change from light to dark.
  {
    ThemeController::instance().resetTo(ThemeMode::light);
    std::unique_ptr<QWidget> w(shell(1));
    w->resize(1280, 720);
    w->show();
    settle();
    static_cast<MainShell*>(w.get())->finishTransitions();
    ThemeController::instance().setThemeMode(ThemeMode::dark);
    ThemeController::instance().animator().seek(ThemeAnimator::kDurationMs / 2);
    const QString path = QDir(out).filePath(QStringLiteral("theme_change_halfway_1280.png"));
    ok &= w->grab().save(path);
    std::printf("wrote %s\n", qPrintable(path));
  }
  return ok ? 0 : 1;
}
