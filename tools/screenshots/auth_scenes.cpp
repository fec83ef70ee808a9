// Login (both steps, busy, with an error) and registration.
#include <QApplication>

#include "app/screens/login_screen.h"
#include "app/screens/register_screen.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

// Draws each state in its own block, so a window is destroyed before the next is built. `ok &=`
// still evaluates its right side after a failure, so one failed picture does not stop the rest.
bool render(const QString& out, const QString& suffix, QSize size) {
  bool ok = true;
  {
    auto w = pushed<LoginScreen>(new LoginScreen({}));
    ok &= save(w.get(), out, QStringLiteral("login") + suffix, size);
  }
  {
    auto w = pushed<LoginScreen>(new LoginScreen({}), [](LoginScreen* s) {
      fill(s, "loginEmail", QStringLiteral("user@example.com"));
      fill(s, "loginPassword", QStringLiteral("password"));
      // The state is applied directly, so the error shows without a sign-in attempt. Fields left
      // out of the braces keep their defaults.
      s->_applyState({.error = QStringLiteral("Неверный email или пароль")});
    });
    ok &= save(w.get(), out, QStringLiteral("login_error") + suffix, size);
  }
  {
    auto w = pushed<LoginScreen>(new LoginScreen({}), [](LoginScreen* s) {
      fill(s, "loginCode", QStringLiteral("12345"));
      s->_applyState({.totpStep = true, .tempToken = QStringLiteral("t"), .error = QStringLiteral("Неверный код")});
    });
    // In Qt a widget has keyboard focus only inside the active window, so this comes before the
    // picture is taken.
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
    auto w = pushed<RegisterScreen>(new RegisterScreen({}));
    ok &= save(w.get(), out, QStringLiteral("register") + suffix, size);
  }
  {
    auto w = pushed<RegisterScreen>(new RegisterScreen({}), [](RegisterScreen* s) {
      fill(s, "registerEmail", QStringLiteral("new@example.com"));
      // Seven characters, one short of the eight that the message below asks for.
      fill(s, "registerPassword", QStringLiteral("1234567"));
      fill(s, "registerName", QStringLiteral("Анна"));
      // The form's own refusal, in the interface's language.
      s->_applyState({.error = QCoreApplication::translate("RegisterScreen", "Пароль минимум 8 символов")});
    });
    ok &= save(w.get(), out, QStringLiteral("register_error") + suffix, size);
  }
  return ok;
}

// The value is not used here; initializing it is what hands render to registerScenes under "auth".
const bool registered = registerScenes("auth", render);

}  // namespace
}  // namespace vesk::shots
