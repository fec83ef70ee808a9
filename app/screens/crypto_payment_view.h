#pragma once

#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>

namespace vesk {

class CopyRow;
class VeskButton;

// The reserved crypto payment on the subscription page: the amount to transfer, the TRC20 warning for USDT,
// the wallet address and, for other currencies, the memo, each with a copy button; "Я оплатил" and "Назад".
// Shows one answer of createCryptoPayment; the page rebuilds it when its state changes.
class CryptoPaymentView : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> confirm;
    std::function<void()> back;
    std::function<void(const QString&)> copy;
  };

  // `busy`: the confirmation is inert and shows a spinner instead of its label.
  CryptoPaymentView(const nlohmann::json& payment, bool busy, Actions actions, QWidget* parent = nullptr);

  // "Переведите <amount> <currency>", a missing amount written as "—".
  static QString transferLine(const nlohmann::json& payment);
  // The TRC20 warning and the memo rule look at the currency in capitals.
  static bool isUsdt(const nlohmann::json& payment);

 private:
  Actions _actions;
};

}  // namespace vesk
