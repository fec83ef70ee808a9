/*
 * Signs in with one card that serves two steps: email and password, then a one-time code if the
 * backend asks for it. Each step hands its request to _attempt() of SignInForm, and
 * _state.totpStep decides which fields, title and button text _rebuild() shows. The temporary
 * token from the first answer links the steps, so _openCodeStep() has to run before a code can be
 * sent.
 */
#include "app/screens/login_screen.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/services/api_service.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_text_field.h"

namespace vesk {

namespace {
constexpr char kTitle[] = QT_TRANSLATE_NOOP("LoginScreen", "Вход");
constexpr char kTotpTitle[] = QT_TRANSLATE_NOOP("LoginScreen", "Двухфакторный вход");
constexpr char kPasswordLabel[] = QT_TRANSLATE_NOOP("LoginScreen", "Пароль");
constexpr char kSubmit[] = QT_TRANSLATE_NOOP("LoginScreen", "Войти");
constexpr char kCodeHint[] = QT_TRANSLATE_NOOP("LoginScreen", "Код из приложения-аутентификатора");
constexpr char kCodeLabel[] = QT_TRANSLATE_NOOP("LoginScreen", "Код (6 цифр)");
constexpr char kConfirm[] = QT_TRANSLATE_NOOP("LoginScreen", "Подтвердить");
constexpr char kEnterCode[] = QT_TRANSLATE_NOOP("LoginScreen", "Введите код из приложения");

QString translated(const char* text) { return QCoreApplication::translate("LoginScreen", text); }

// Only a JSON true counts. A missing key, the string "true" or the number 1 means no code is
// wanted, and the type check keeps get() from throwing on them.
bool asksForCode(const nlohmann::json& answer) {
  const auto it = answer.find("needsTotp");
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

LoginScreen::LoginScreen(std::function<void()> onReload, std::shared_ptr<ApiService> api,
                         std::shared_ptr<StorageService> storage, QWidget* parent)
    : SignInForm(QStringLiteral("login"), std::move(onReload), std::move(api), std::move(storage), parent) {
  addEmailField();
  addPasswordField(translated(kPasswordLabel));

  _codeHint = new ThemedLabel(translated(kCodeHint), [](const VeskTheme& t) { return t.text.bodyMedium; });
  _codeHint->setObjectName(QStringLiteral("loginCodeHint"));
  _codeHint->setWordWrap(true);
  column()->addWidget(_codeHint);

  // The label is only a hint: neither the length nor the characters are limited.
  _code = new VeskTextField(translated(kCodeLabel));
  _code->setObjectName(QStringLiteral("loginCode"));
  _code->lineEdit()->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText);
  column()->addWidget(_code);

  // One button serves both steps; the step is looked up at the click, so nothing has to be
  // reconnected when it changes.
  addMainButton(translated(kSubmit), [this] {
    if (_state.totpStep) {
      _submitTotp();
    } else {
      _submit();
    }
  });
  addErrorBox();

  placeCard(_code->lineEdit());
  _rebuild();
}

LoginScreen::~LoginScreen() = default;

// The fields are copied when the attempt starts, so later edits do not reach the request. The
// email is trimmed, while the password is sent exactly as typed, as spaces may belong to it. The
// second callback returns false for an ordinary answer and true for one that asks for a code, even
// if the page is gone by then; the guarded pointer only protects the call to _openCodeStep().
QCoro::Task<void> LoginScreen::_submit() {
  const QPointer<LoginScreen> self(this);
  return _attempt(
      [email = _email->text().trimmed(), password = _password->text()](ApiService& api) {
        return api.login(email, password);
      },
      [self](const nlohmann::json& answer) {
        if (!asksForCode(answer)) return false;
        if (self) self->_openCodeStep(answer);
        return true;
      });
}

QCoro::Task<void> LoginScreen::_submitTotp() {
  const QString code = _code->text().trimmed();
  // Without a token or a code no request is made. A code of spaces only is empty after trimming
  // and ends here too.
  if (!_state.tempToken || code.isEmpty()) {
    _state.error = translated(kEnterCode);
    _rebuild();
    co_return;
  }
  // Started apart from the co_await: g++ 12 mishandles a temporary that lives across a suspension.
  QCoro::Task<void> attempt =
      _attempt([tempToken = *_state.tempToken, code](ApiService& api) { return api.verifyTotp(tempToken, code); });
  co_await std::move(attempt);
}

void LoginScreen::_openCodeStep(const nlohmann::json& answer) {
  _state.totpStep = true;
  const auto temp = answer.find("tempToken");
  // A token that is absent or not a string is stored as none, and _submitTotp() then stops with
  // its message instead of sending a request.
  _state.tempToken = temp != answer.end() && temp->is_string()
                         ? std::optional(QString::fromStdString(temp->get<std::string>()))
                         : std::nullopt;
  _state.busy = false;
  _rebuild();
  // Focus is set after _rebuild(), which has just made the code field visible.
  _code->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void LoginScreen::_applyState(State state) {
  SignInForm::_applyState(std::move(state));
  if (_state.totpStep) _code->lineEdit()->setFocus(Qt::OtherFocusReason);
}

// Can be called at any time, as it derives the whole view from _state. Fields are hidden rather
// than removed, so the typed email and password stay in them during the code step.
void LoginScreen::_rebuild() {
  const bool totp = _state.totpStep;
  setWindowTitle(translated(totp ? kTotpTitle : kTitle));
  _email->setVisible(!totp);
  _password->setVisible(!totp);
  _codeHint->setVisible(totp);
  _code->setVisible(totp);
  _showAttempt(translated(totp ? kConfirm : kSubmit));
}

}  // namespace vesk
