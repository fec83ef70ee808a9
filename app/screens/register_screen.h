#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "app/screens/sign_in_form.h"

namespace vesk {

// Creates an account with e-mail, password and an optional name and signs it in at once, as the login
// screen does.
class RegisterScreen : public SignInForm {
  Q_OBJECT

 public:
  static constexpr qsizetype kMinPasswordLength = 8;  // UTF-16 code units

  // `api` and `storage` default to new instances of their own.
  explicit RegisterScreen(std::function<void()> onReload, std::shared_ptr<ApiService> api = nullptr,
                          std::shared_ptr<StorageService> storage = nullptr, QWidget* parent = nullptr);
  ~RegisterScreen() override;

  QCoro::Task<void> _submit();

 private:
  void _rebuild() override;

  VeskTextField* _name;
};

}  // namespace vesk
