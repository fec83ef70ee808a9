#include "app/screens/register_screen.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <optional>

#include "app/services/api_service.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_text_field.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char kTitle[] = QT_TRANSLATE_NOOP("RegisterScreen", "Регистрация");
constexpr char kIntro[] = QT_TRANSLATE_NOOP("RegisterScreen", "Создайте аккаунт — это займёт минуту.");
constexpr char kPasswordLabel[] = QT_TRANSLATE_NOOP("RegisterScreen", "Пароль (мин. 8 символов)");
constexpr char kNameLabel[] = QT_TRANSLATE_NOOP("RegisterScreen", "Имя (необязательно)");
constexpr char kSubmit[] = QT_TRANSLATE_NOOP("RegisterScreen", "Зарегистрироваться");
constexpr char kShortPassword[] = QT_TRANSLATE_NOOP("RegisterScreen", "Пароль минимум 8 символов");

QString translated(const char* text) { return QCoreApplication::translate("RegisterScreen", text); }
}  // namespace

RegisterScreen::RegisterScreen(std::function<void()> onReload, std::shared_ptr<ApiService> api,
                               std::shared_ptr<StorageService> storage, QWidget* parent)
    : SignInForm(QStringLiteral("register"), std::move(onReload), std::move(api), std::move(storage), parent) {
  setWindowTitle(translated(kTitle));

  auto* intro = new ThemedLabel(translated(kIntro), [](const VeskTheme& t) {
    return t.text.bodyMedium.withColor(VeskTokens::secondaryText(t));
  });
  intro->setObjectName(QStringLiteral("registerIntro"));
  intro->setWordWrap(true);
  column()->addWidget(intro);

  addEmailField();
  addPasswordField(translated(kPasswordLabel));

  _name = new VeskTextField(translated(kNameLabel));
  _name->setObjectName(QStringLiteral("registerName"));
  column()->addWidget(_name);

  addErrorBox();
  addMainButton(translated(kSubmit), [this] { _submit(); });

  placeCard(_name->lineEdit());
  _rebuild();
}

RegisterScreen::~RegisterScreen() = default;

QCoro::Task<void> RegisterScreen::_submit() {
  const QString password = _password->text();
  if (password.size() < kMinPasswordLength) {
    _state.error = translated(kShortPassword);
    _rebuild();
    co_return;
  }
  std::optional<QString> name = _name->text().trimmed();
  if (name->isEmpty()) name.reset();
  // Started apart from the co_await: g++ 12 mishandles a temporary that lives across a suspension.
  QCoro::Task<void> attempt = _attempt([email = _email->text().trimmed(), password, name](ApiService& api) {
    return api.register_(email, password, name);
  });
  co_await std::move(attempt);
}

void RegisterScreen::_rebuild() {
  _showAttempt(translated(kSubmit));
}

}  // namespace vesk
