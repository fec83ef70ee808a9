#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QVBoxLayout;

namespace vesk {

class ApiService;
class StorageService;
class VeskErrorBox;
class VeskGradientButton;
class VeskTextField;

// What a sign-in page shows. Only the login page has the code step; the registration page leaves it unset.
struct SignInState {
  bool busy = false;
  bool totpStep = false;  // once set, stays set for the life of the page
  std::optional<QString> tempToken;
  std::optional<QString> error;
};

// The form the login and registration pages are built on: a card whose column holds the e-mail and
// password fields, the main button and the error box (named <prefix>Email, <prefix>Password,
// <prefix>Submit, <prefix>Error) among the page's own rows, in the page's order; and the attempt: a
// completed sign-in stores the session and this device's configuration, calls onReload (without waiting)
// and closes the page, a failed one shows its text under the form. Meant to be pushed on the
// NavigationStack.
class SignInForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kCardMaxWidth = 420;
  static constexpr qreal kButtonHeight = 52;

  using State = SignInState;

  ~SignInForm() override;

  const State& state() const { return _state; }
  // Shows a given state as it is (previews and screenshots).
  virtual void _applyState(State state);
  ApiService& api() const { return *_api; }

 protected:
  // `api` and `storage` default to new instances of their own.
  SignInForm(QString namePrefix, std::function<void()> onReload, std::shared_ptr<ApiService> api,
             std::shared_ptr<StorageService> storage, QWidget* parent);

  // The card's column, for the page's own rows.
  QVBoxLayout* column() const { return _column; }
  void addEmailField();
  void addPasswordField(const QString& label);
  // A gap, then the main button; a press while a request runs does nothing.
  void addMainButton(const QString& label, std::function<void()> onPress);
  void addErrorBox();
  // Puts the card on the page once the column holds every row; Tab goes from the e-mail to the password,
  // `lastField` and the main button. Enter in a field goes to the next one shown, and in the last one shown
  // presses the main button.
  void placeCard(QLineEdit* lastField);

  // One attempt: busy while `send` runs. An answer that `otherStep` takes (it returns true) ends the
  // attempt there; any other is signed in. `otherStep` is called even when the page has gone meanwhile.
  QCoro::Task<void> _attempt(std::function<QCoro::Task<nlohmann::json>(ApiService&)> send,
                             std::function<bool(const nlohmann::json&)> otherStep = {});
  // Ends an attempt with `error` under the form.
  void _fail(const QString& error);
  // Shows the attempt's part of the state: the main button (a spinner while busy, `label` otherwise) and
  // the error box.
  void _showAttempt(const QString& label);
  virtual void _rebuild() = 0;

  State _state;
  VeskTextField* _email = nullptr;
  VeskTextField* _password = nullptr;
  VeskGradientButton* _button = nullptr;
  VeskErrorBox* _errorBox = nullptr;

 private:
  QString _namePrefix;
  std::function<void()> _onReload;
  std::shared_ptr<ApiService> _api;
  std::shared_ptr<StorageService> _storage;
  QWidget* _content;
  QVBoxLayout* _column;
};

}  // namespace vesk
