#include "app/screens/register_screen.h"

#include <QLineEdit>
#include <QPointer>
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
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
const QString kTitle = QStringLiteral("Регистрация");
const QString kIntro = QStringLiteral("Создайте аккаунт — это займёт минуту.");
const QString kEmailLabel = QStringLiteral("Email");
const QString kPasswordLabel = QStringLiteral("Пароль (мин. 8 символов)");
const QString kNameLabel = QStringLiteral("Имя (необязательно)");
const QString kSubmit = QStringLiteral("Зарегистрироваться");
const QString kShortPassword = QStringLiteral("Пароль минимум 8 символов");
// A success without a token: the attempt ends here, with this text.
constexpr qreal kSpinnerSize = 22;
}  // namespace

RegisterScreen::RegisterScreen(std::function<void()> onReload, std::shared_ptr<ApiService> api,
                               std::shared_ptr<StorageService> storage, QWidget* parent)
    : QWidget(parent),
      _onReload(std::move(onReload)),
      _api(api ? std::move(api) : std::make_shared<ApiService>()),
      _storage(storage ? std::move(storage) : std::make_shared<StorageService>()) {
  setWindowTitle(kTitle);
  auto* content = transparentColumn();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  auto* intro = new ThemedLabel(
      kIntro, [](const VeskTheme& t) { return t.text.bodyMedium.withColor(VeskTokens::secondaryText(t)); });
  intro->setObjectName(QStringLiteral("registerIntro"));
  intro->setWordWrap(true);
  column->addWidget(intro);

  _email = new VeskTextField(kEmailLabel);
  _email->setObjectName(QStringLiteral("registerEmail"));
  _email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                          Qt::ImhNoAutoUppercase);
  column->addWidget(_email);

  _password = new VeskTextField(kPasswordLabel);
  _password->setObjectName(QStringLiteral("registerPassword"));
  BulletPasswordStyle::apply(_password->lineEdit());
  column->addWidget(_password);

  _name = new VeskTextField(kNameLabel);
  _name->setObjectName(QStringLiteral("registerName"));
  column->addWidget(_name);

  _errorBox = new VeskErrorBox;
  _errorBox->setObjectName(QStringLiteral("registerError"));
  column->addWidget(_errorBox);

  column->addSpacing(6);
  _button = new VeskGradientButton(
      [this] {
        if (!_state.busy) _submit();
      },
      new VeskButtonLabel(kSubmit), kButtonHeight);
  _button->setObjectName(QStringLiteral("registerSubmit"));
  _button->setFocusPolicy(Qt::StrongFocus);
  _button->setAccessibleName(kSubmit);
  column->addWidget(_button);

  setTabOrder(_email->lineEdit(), _password->lineEdit());
  setTabOrder(_password->lineEdit(), _name->lineEdit());
  setTabOrder(_name->lineEdit(), _button);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(authPage(content, kCardMaxWidth));
  _rebuild();
}

RegisterScreen::~RegisterScreen() = default;

QCoro::Task<void> RegisterScreen::_submit() {
  QPointer<RegisterScreen> self(this);
  // Kept alive by this frame: the page may go away while a request is outstanding.
  const std::shared_ptr<ApiService> api = _api;
  const std::shared_ptr<StorageService> storage = _storage;
  const std::function<void()> onReload = _onReload;

  const QString password = _password->text();
  if (password.size() < kMinPasswordLength) {
    _state.error = kShortPassword;
    _rebuild();
    co_return;
  }
  _state.busy = true;
  _state.error.reset();
  _rebuild();
  try {
    // Named first: g++ 12 destroys a conditional temporary inside a co_await expression twice.
    std::optional<QString> name = _name->text().trimmed();
    if (name->isEmpty()) name.reset();
    const QString email = _email->text().trimmed();
    const nlohmann::json answer = co_await api->register_(email, password, name);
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

void RegisterScreen::_fail(const QString& error) {
  _state.error = error;
  _state.busy = false;
  _rebuild();
}

void RegisterScreen::_applyState(State state) {
  _state = std::move(state);
  _rebuild();
}

void RegisterScreen::_rebuild() {
  if (_state.busy) {
    if (!qobject_cast<VeskProgressIndicator*>(_button->child())) {
      _button->setChild(new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, kSpinnerSize));
    }
  } else if (!qobject_cast<VeskButtonLabel*>(_button->child())) {
    _button->setChild(new VeskButtonLabel(kSubmit));
  }
  _errorBox->showError(_state.error);
}

}  // namespace vesk
