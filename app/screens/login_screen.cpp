#include "app/screens/login_screen.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "app/foundation/app_error.h"
#include "app/screens/auth_page_layout.h"
#include "app/screens/sign_in_completion.h"
#include "app/services/api_service.h"
#include "app/services/storage_service.h"
#include "app/widgets/bullet_password_style.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_text_field.h"

namespace vesk {

namespace {
const QString kTitle = QStringLiteral("Вход");
const QString kTotpTitle = QStringLiteral("Двухфакторный вход");
const QString kEmailLabel = QStringLiteral("Email");
const QString kPasswordLabel = QStringLiteral("Пароль");
const QString kSubmit = QStringLiteral("Войти");
const QString kCodeHint = QStringLiteral("Код из приложения-аутентификатора");
const QString kCodeLabel = QStringLiteral("Код (6 цифр)");
const QString kConfirm = QStringLiteral("Подтвердить");
const QString kEnterCode = QStringLiteral("Введите код из приложения");
// A success without a token and without a second step: the attempt ends here, with this text.
constexpr qreal kSpinnerSize = 22;
}  // namespace

LoginScreen::LoginScreen(std::function<void()> onReload, std::shared_ptr<ApiService> api,
                         std::shared_ptr<StorageService> storage, QWidget* parent)
    : QWidget(parent),
      _onReload(std::move(onReload)),
      _api(api ? std::move(api) : std::make_shared<ApiService>()),
      _storage(storage ? std::move(storage) : std::make_shared<StorageService>()) {
  auto* content = transparentColumn();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  _email = new VeskTextField(kEmailLabel);
  _email->setObjectName(QStringLiteral("loginEmail"));
  _email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                          Qt::ImhNoAutoUppercase);
  column->addWidget(_email);

  _password = new VeskTextField(kPasswordLabel);
  _password->setObjectName(QStringLiteral("loginPassword"));
  BulletPasswordStyle::apply(_password->lineEdit());
  column->addWidget(_password);

  _codeHint = new ThemedLabel(kCodeHint, [](const VeskTheme& t) { return t.text.bodyMedium; });
  _codeHint->setObjectName(QStringLiteral("loginCodeHint"));
  _codeHint->setWordWrap(true);
  column->addWidget(_codeHint);

  // The label is only a hint: neither the length nor the characters are limited.
  _code = new VeskTextField(kCodeLabel);
  _code->setObjectName(QStringLiteral("loginCode"));
  _code->lineEdit()->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText);
  column->addWidget(_code);

  column->addSpacing(6);
  _button = new VeskGradientButton([this] { _onMainButton(); }, new VeskButtonLabel(kSubmit), kButtonHeight);
  _button->setObjectName(QStringLiteral("loginSubmit"));
  _button->setFocusPolicy(Qt::StrongFocus);
  column->addWidget(_button);

  _errorBox = new VeskErrorBox;
  _errorBox->setObjectName(QStringLiteral("loginError"));
  column->addWidget(_errorBox);

  setTabOrder(_email->lineEdit(), _password->lineEdit());
  setTabOrder(_password->lineEdit(), _code->lineEdit());
  setTabOrder(_code->lineEdit(), _button);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(authPage(content, kCardMaxWidth));
  _rebuild();
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::_onMainButton() {
  // The button always takes the press; while a request runs it does nothing.
  if (_state.busy) return;
  if (_state.totpStep) {
    _submitTotp();
  } else {
    _submit();
  }
}

QCoro::Task<void> LoginScreen::_submit() {
  QPointer<LoginScreen> self(this);
  // Kept alive by this frame: the page may go away while a request is outstanding.
  const std::shared_ptr<ApiService> api = _api;
  const std::shared_ptr<StorageService> storage = _storage;
  const std::function<void()> onReload = _onReload;

  _state.busy = true;
  _state.error.reset();
  _rebuild();
  try {
    const nlohmann::json answer = co_await api->login(_email->text().trimmed(), _password->text());
    if (const auto it = answer.find("needsTotp"); it != answer.end() && it->is_boolean() && it->get<bool>()) {
      if (!self) co_return;
      _state.totpStep = true;
      const auto temp = answer.find("tempToken");
      _state.tempToken = temp != answer.end() && temp->is_string()
                             ? std::optional(QString::fromStdString(temp->get<std::string>()))
                             : std::nullopt;
      _state.busy = false;
      _rebuild();
      _code->lineEdit()->setFocus(Qt::OtherFocusReason);
      co_return;
    }
    const bool signedIn = co_await storeSignIn(api, storage, answer);
    if (!self) co_return;
    if (!signedIn) {
      _fail(kNoTokenMessage);
      co_return;
    }
    if (onReload) onReload();
    NavigationStack::closePage(this);
  } catch (const std::exception& e) {
    if (self) _fail(errorTextOf(e));
  }
}

QCoro::Task<void> LoginScreen::_submitTotp() {
  QPointer<LoginScreen> self(this);
  const std::shared_ptr<ApiService> api = _api;
  const std::shared_ptr<StorageService> storage = _storage;
  const std::function<void()> onReload = _onReload;

  const QString code = _code->text().trimmed();
  if (!_state.tempToken || code.isEmpty()) {
    _state.error = kEnterCode;
    _rebuild();
    co_return;
  }
  _state.busy = true;
  _state.error.reset();
  _rebuild();
  try {
    const nlohmann::json answer = co_await api->verifyTotp(*_state.tempToken, code);
    const bool signedIn = co_await storeSignIn(api, storage, answer);
    if (!self) co_return;
    if (!signedIn) {
      _fail(kNoTokenMessage);
      co_return;
    }
    if (onReload) onReload();
    NavigationStack::closePage(this);
  } catch (const std::exception& e) {
    if (self) _fail(errorTextOf(e));
  }
}

void LoginScreen::_fail(const QString& error) {
  _state.error = error;
  _state.busy = false;
  _rebuild();
}

void LoginScreen::_applyState(State state) {
  _state = std::move(state);
  _rebuild();
  if (_state.totpStep) _code->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void LoginScreen::_rebuild() {
  const bool totp = _state.totpStep;
  setWindowTitle(totp ? kTotpTitle : kTitle);
  _email->setVisible(!totp);
  _password->setVisible(!totp);
  _codeHint->setVisible(totp);
  _code->setVisible(totp);

  const QString label = totp ? kConfirm : kSubmit;
  if (_state.busy) {
    if (!qobject_cast<VeskProgressIndicator*>(_button->child())) {
      _button->setChild(new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, kSpinnerSize));
    }
  } else if (auto* text = qobject_cast<VeskButtonLabel*>(_button->child())) {
    text->setText(label);
  } else {
    _button->setChild(new VeskButtonLabel(label));
  }
  _button->setAccessibleName(label);

  _errorBox->showError(_state.error);
}

}  // namespace vesk
