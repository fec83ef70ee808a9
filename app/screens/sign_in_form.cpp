#include "app/screens/sign_in_form.h"

#include <QCoreApplication>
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
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_text_field.h"

namespace vesk {

namespace {
const QString kEmailLabel = QStringLiteral("Email");
constexpr qreal kSpinnerSize = 22;
}  // namespace

SignInForm::SignInForm(QString namePrefix, std::function<void()> onReload, std::shared_ptr<ApiService> api,
                       std::shared_ptr<StorageService> storage, QWidget* parent)
    : QWidget(parent),
      _namePrefix(std::move(namePrefix)),
      _onReload(std::move(onReload)),
      _api(api ? std::move(api) : std::make_shared<ApiService>()),
      _storage(storage ? std::move(storage) : std::make_shared<StorageService>()),
      _content(transparentColumn()),
      _column(new QVBoxLayout(_content)) {
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(14);
}

SignInForm::~SignInForm() = default;

void SignInForm::addEmailField() {
  _email = new VeskTextField(kEmailLabel);
  _email->setObjectName(_namePrefix + QStringLiteral("Email"));
  _email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                          Qt::ImhNoAutoUppercase);
  _column->addWidget(_email);
}

void SignInForm::addPasswordField(const QString& label) {
  _password = new VeskTextField(label);
  _password->setObjectName(_namePrefix + QStringLiteral("Password"));
  BulletPasswordStyle::apply(_password->lineEdit());
  _column->addWidget(_password);
}

void SignInForm::addMainButton(const QString& label, std::function<void()> onPress) {
  _column->addSpacing(6);
  _button = new VeskGradientButton(
      [this, onPress = std::move(onPress)] {
        if (!_state.busy) onPress();
      },
      new VeskButtonLabel(label), kButtonHeight);
  _button->setObjectName(_namePrefix + QStringLiteral("Submit"));
  _button->setFocusPolicy(Qt::StrongFocus);
  _button->setAccessibleName(label);
  _column->addWidget(_button);
}

void SignInForm::addErrorBox() {
  _errorBox = new VeskErrorBox;
  _errorBox->setObjectName(_namePrefix + QStringLiteral("Error"));
  _column->addWidget(_errorBox);
}

void SignInForm::placeCard(QLineEdit* lastField) {
  setTabOrder(_email->lineEdit(), _password->lineEdit());
  setTabOrder(_password->lineEdit(), lastField);
  setTabOrder(lastField, _button);

  // Enter goes on to the next field shown, and in the last one presses the main button.
  const QList<QLineEdit*> fields{_email->lineEdit(), _password->lineEdit(), lastField};
  for (qsizetype i = 0; i < fields.size(); ++i) {
    connect(fields[i], &QLineEdit::returnPressed, this, [this, fields, i] {
      for (qsizetype next = i + 1; next < fields.size(); ++next) {
        if (fields[next]->isVisibleTo(this) && fields[next]->isEnabled()) {
          fields[next]->setFocus(Qt::TabFocusReason);
          return;
        }
      }
      _button->click();
    });
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(authPage(_content, kCardMaxWidth));
}

QCoro::Task<void> SignInForm::_attempt(std::function<QCoro::Task<nlohmann::json>(ApiService&)> send,
                                       std::function<bool(const nlohmann::json&)> otherStep) {
  QPointer<SignInForm> self(this);
  // Kept alive by this frame: the page may go away while a request is outstanding.
  const std::shared_ptr<ApiService> api = _api;
  const std::shared_ptr<StorageService> storage = _storage;
  const std::function<void()> onReload = _onReload;

  _state.busy = true;
  _state.error.reset();
  _rebuild();
  try {
    const nlohmann::json answer = co_await send(*api);
    if (otherStep && otherStep(answer)) co_return;
    const bool signedIn = co_await storeSignIn(api, storage, answer);
    if (!self) co_return;
    if (!signedIn) {
      _fail(QCoreApplication::translate("SignInForm", kNoTokenMessage));
      co_return;
    }
    if (onReload) onReload();
    NavigationStack::closePage(this);
  } catch (const std::exception& e) {
    if (self) _fail(errorTextOf(e));
  }
}

void SignInForm::_fail(const QString& error) {
  _state.error = error;
  _state.busy = false;
  _rebuild();
}

void SignInForm::_applyState(State state) {
  _state = std::move(state);
  _rebuild();
}

void SignInForm::_showAttempt(const QString& label) {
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
