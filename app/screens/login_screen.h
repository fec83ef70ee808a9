#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vesk {

class ApiService;
class StorageService;
class ThemedLabel;
class VeskErrorBox;
class VeskGradientButton;
class VeskTextField;

// Sign-in with e-mail and password and, when the account asks for it, a second step with the code from an
// authenticator application. A completed sign-in stores the session and this device's configuration, calls
// onReload (without waiting) and closes the page. Meant to be pushed on the NavigationStack.
class LoginScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kCardMaxWidth = 420;
  static constexpr qreal kButtonHeight = 52;

  struct State {
    bool busy = false;
    bool totpStep = false;  // once set, stays set for the life of the screen
    std::optional<QString> tempToken;
    std::optional<QString> error;
  };

  // `api` and `storage` default to new instances of their own.
  explicit LoginScreen(std::function<void()> onReload, std::shared_ptr<ApiService> api = nullptr,
                       std::shared_ptr<StorageService> storage = nullptr, QWidget* parent = nullptr);
  ~LoginScreen() override;

  const State& state() const { return _state; }
  // Shows a given state as it is (previews and screenshots).
  void _applyState(State state);
  ApiService& api() const { return *_api; }

  // The credentials step and the code step; the main button starts the one of the current step.
  QCoro::Task<void> _submit();
  QCoro::Task<void> _submitTotp();

 private:
  void _onMainButton();
  void _rebuild();
  // Ends an attempt with `error` under the form.
  void _fail(const QString& error);

  std::function<void()> _onReload;
  std::shared_ptr<ApiService> _api;
  std::shared_ptr<StorageService> _storage;
  State _state;

  VeskTextField* _email;
  VeskTextField* _password;
  ThemedLabel* _codeHint;
  VeskTextField* _code;
  VeskGradientButton* _button;
  VeskErrorBox* _errorBox;
};

}  // namespace vesk
