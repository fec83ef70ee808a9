#include "app/screens/crypto_payment_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/screens/copy_row.h"
#include "app/screens/subscription_display.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_icon_button.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char kHeading[] = QT_TRANSLATE_NOOP("CryptoPaymentView", "Крипто");
// The amount, then the currency.
constexpr char kTransfer[] = QT_TRANSLATE_NOOP("CryptoPaymentView", "Переведите %1 %2");
constexpr char kUsdtWarning[] = QT_TRANSLATE_NOOP("CryptoPaymentView",
                                                  "Отправляйте USDT только в сети TRC20 (Tron). Переводы в "
                                                  "других сетях (ERC20, BEP20 и т.д.) не засчитываются.");
constexpr char kAddress[] = QT_TRANSLATE_NOOP("CryptoPaymentView", "Адрес");
const QString kMemo = QStringLiteral("Memo");
constexpr char kConfirm[] = QT_TRANSLATE_NOOP("CryptoPaymentView", "Я оплатил");
constexpr char kBack[] = QT_TRANSLATE_NOOP("CryptoPaymentView", "Назад");
constexpr qreal kSpinnerSize = 20;

QString translated(const char* text) { return QCoreApplication::translate("CryptoPaymentView", text); }

using D = SubscriptionDisplay;
}  // namespace

QString CryptoPaymentView::transferLine(const nlohmann::json& payment) {
  return translated(kTransfer).arg(D::valueText(D::member(payment, "amount")),
                                   D::textOf(D::member(payment, "currency")));
}

bool CryptoPaymentView::isUsdt(const nlohmann::json& payment) {
  return D::textOf(D::member(payment, "currency")).toUpper() == QLatin1String("USDT");
}

CryptoPaymentView::CryptoPaymentView(const nlohmann::json& payment, bool busy, Actions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("cryptoView"));
  const QString wallet = D::textOf(D::member(payment, "wallet"));
  const QString comment = D::textOf(D::member(payment, "comment"));
  const bool usdt = isUsdt(payment);

  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  column->addWidget(new ThemedLabel(translated(kHeading),
                                    [](const VeskTheme& t) { return t.text.titleMedium.withWeight(700); }));

  auto* amount = new ThemedLabel(transferLine(payment), [](const VeskTheme& t) {
    return t.text.titleSmall.withWeight(700);
  });
  amount->setObjectName(QStringLiteral("cryptoAmount"));
  amount->setWordWrap(true);
  amount->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(amount);

  if (usdt) {
    auto* warning = new ThemedLabel(translated(kUsdtWarning), [](const VeskTheme& t) {
      return t.text.bodySmall.withColor(VeskTokens::secondaryText(t));
    });
    warning->setObjectName(QStringLiteral("cryptoWarning"));
    warning->setWordWrap(true);
    column->addWidget(warning);
  }

  auto* address = new CopyRow(translated(kAddress), wallet, [this, wallet] {
    if (_actions.copy) _actions.copy(wallet);
  });
  address->setObjectName(QStringLiteral("cryptoAddress"));
  address->copyButton()->setObjectName(QStringLiteral("cryptoAddressCopy"));
  column->addWidget(address);

  if (!usdt && !comment.isEmpty()) {
    auto* memo = new CopyRow(kMemo, comment, [this, comment] {
      if (_actions.copy) _actions.copy(comment);
    });
    memo->setObjectName(QStringLiteral("cryptoMemo"));
    memo->copyButton()->setObjectName(QStringLiteral("cryptoMemoCopy"));
    column->addWidget(memo);
  }

  column->addSpacing(4);
  auto* confirm = new VeskButton(VeskButton::Kind::filled, translated(kConfirm));
  confirm->setObjectName(QStringLiteral("cryptoConfirm"));
  confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  confirm->setEnabled(!busy);
  if (busy) {
    confirm->label()->hide();
    auto* spinner = new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, kSpinnerSize);
    spinner->setObjectName(QStringLiteral("cryptoConfirmSpinner"));
    spinner->setColor(Qt::white);
    static_cast<QHBoxLayout*>(confirm->layout())->addWidget(spinner, 0, Qt::AlignCenter);
  }
  connect(confirm, &QAbstractButton::clicked, this, [this] {
    if (_actions.confirm) _actions.confirm();
  });
  column->addWidget(confirm);

  auto* back = new VeskButton(VeskButton::Kind::text, translated(kBack));
  back->setObjectName(QStringLiteral("cryptoBack"));
  connect(back, &QAbstractButton::clicked, this, [this] {
    if (_actions.back) _actions.back();
  });
  column->addWidget(back, 0, Qt::AlignHCenter);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new VeskSurface(inner, QMargins(18, 18, 18, 14)));
}

}  // namespace vesk
