#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vesk {

class ApiService;
class StorageService;
class VeskErrorBox;
class VeskGradientButton;
class VeskTextField;

// Creates an account with e-mail, password and an optional name and signs it in at once, as the login
// screen does: stores the session and this device's configuration, calls onReload and closes the page.
class RegisterScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kCardMaxWidth = 420;
  static constexpr qreal kButtonHeight = 52;
  static constexpr qsizetype kMinPasswordLength = 8;  // UTF-16 code units

  struct State {
    bool busy = false;
    std::optional<QString> error;
  };

  // `api` and `storage` default to new instances of their own.
  explicit RegisterScreen(std::function<void()> onReload, std::shared_ptr<ApiService> api = nullptr,
                          std::shared_ptr<StorageService> storage = nullptr, QWidget* parent = nullptr);
  ~RegisterScreen() override;

  const State& state() const { return _state; }
  // Shows a given state as it is (previews and screenshots).
  void _applyState(State state);
  ApiService& api() const { return *_api; }

  QCoro::Task<void> _submit();

 private:
  void _rebuild();
  // Ends an attempt with `error` under the form.
  void _fail(const QString& error);

  std::function<void()> _onReload;
  std::shared_ptr<ApiService> _api;
  std::shared_ptr<StorageService> _storage;
  State _state;

  VeskTextField* _email;
  VeskTextField* _password;
  VeskTextField* _name;
  VeskErrorBox* _errorBox;
  VeskGradientButton* _button;
};

}  // namespace vesk
