#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/screens/sign_in_form.h"

namespace vesk {

class ThemedLabel;

// Sign-in with e-mail and password and, when the account asks for it, a second step with the code from an
// authenticator application.
class LoginScreen : public SignInForm {
  Q_OBJECT

 public:
  // `api` and `storage` default to new instances of their own.
  explicit LoginScreen(std::function<void()> onReload, std::shared_ptr<ApiService> api = nullptr,
                       std::shared_ptr<StorageService> storage = nullptr, QWidget* parent = nullptr);
  ~LoginScreen() override;

  void _applyState(State state) override;

  // The credentials step and the code step; the main button starts the one of the current step.
  QCoro::Task<void> _submit();
  QCoro::Task<void> _submitTotp();

 private:
  // Takes an answer that asks for the code: the page goes on to the code step.
  void _openCodeStep(const nlohmann::json& answer);
  void _rebuild() override;

  ThemedLabel* _codeHint;
  VeskTextField* _code;
};

}  // namespace vesk
