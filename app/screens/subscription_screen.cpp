#include "app/screens/subscription_screen.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include "app/foundation/app_error.h"
#include "app/screens/active_badge.h"
#include "app/screens/crypto_payment_view.h"
#include "app/screens/plan_tile.h"
#include "app/screens/subscription_display.h"
#include "app/services/api_service.h"
#include "app/services/diagnostic_log.h"
#include "app/services/link_opener.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_focus_keeper.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
using nlohmann::json;
using D = SubscriptionDisplay;
using namespace std::chrono_literals;

constexpr char kTitle[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Подписка и оплата");
constexpr char kCurrentHeading[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Подписка");
constexpr char kActive[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "АКТИВНА");
constexpr char kUntil[] = QT_TRANSLATE_NOOP("SubscriptionScreen", " · до ");
constexpr char kPlansHeading[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Тариф");
constexpr char kPaymentHeading[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Оплата");
constexpr char kPayCard[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Карта (₽)");
const QString kPayUsdt = QStringLiteral("USDT");
const QString kPayTon = QStringLiteral("TON");
constexpr char kUsdtNote[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "USDT принимается в сети TRC20 (Tron).");
constexpr char kRefresh[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Обновить");
constexpr char kHistoryHeading[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Оплаченные платежи");
constexpr char kNoPayments[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Пока нет оплаченных платежей");
constexpr char kChoosePlan[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Выберите тариф");
constexpr char kCannotOpenPage[] =
    QT_TRANSLATE_NOOP("SubscriptionScreen", "Не удалось открыть страницу оплаты");
constexpr char kReturnAfterPaying[] =
    QT_TRANSLATE_NOOP("SubscriptionScreen", "После оплаты вернитесь в приложение и нажмите «Обновить»");
constexpr char kActivated[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Подписка активирована");
constexpr char kCopied[] = QT_TRANSLATE_NOOP("SubscriptionScreen", "Скопировано");
const QString kCurrencyUsdt = QStringLiteral("USDT");
const QString kCurrencyTon = QStringLiteral("TON");
constexpr auto kAfterCardMessage = 5000ms;
constexpr auto kActivatedMessage = 4000ms;
constexpr auto kCopiedMessage = 1000ms;
constexpr char16_t kCreditCard = 0xe870;
constexpr char16_t kRefreshIcon = 0xe5d5;
const char* const kMainScroll = "subscriptionScroll";
const char* const kHistoryScroll = "subscriptionHistoryScroll";

QString translated(const char* text) { return QCoreApplication::translate("SubscriptionScreen", text); }

QScrollArea* scrolling(QWidget* holder, const char* name) {
  QScrollArea* scroll = veskScrollArea(holder);
  scroll->setObjectName(QString::fromLatin1(name));
  return scroll;
}

ThemedLabel* heading(const QString& text) {
  return new ThemedLabel(text, [](const VeskTheme& t) { return t.text.titleMedium.withWeight(700); });
}

// The thin line between two payments.
class Divider : public QWidget {
 public:
  Divider() {
    setFixedHeight(1);
    onThemeChanged(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), currentTheme().divider.color); }
};

QWidget* paymentRow(const json& payment) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("subscriptionPayment"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(14, 10, 14, 10);
  line->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new ThemedLabel(D::_planLabel(D::member(payment, "plan")) + QStringLiteral(" · ") + D::_methodRu(payment),
                                [](const VeskTheme& t) { return t.text.bodyMedium.withWeight(600); });
  title->setObjectName(QStringLiteral("paymentTitle"));
  texts->addWidget(title);
  const QString device = D::textOf(D::member(payment, "deviceDisplay")).trimmed();
  if (!device.isEmpty()) {
    auto* deviceLabel =
        new ThemedLabel(device, [](const VeskTheme& t) { return t.text.bodySmall.withColor(t.colors.primary); });
    deviceLabel->setObjectName(QStringLiteral("paymentDevice"));
    texts->addWidget(deviceLabel);
  }
  const json& completed = D::member(payment, "completedAt");
  auto* date = new ThemedLabel(
      D::_fmtDate(completed.is_null() ? D::member(payment, "createdAt") : completed),
      [](const VeskTheme& t) { return t.text.bodySmall.withColor(VeskTokens::secondary(t)); });
  date->setObjectName(QStringLiteral("paymentDate"));
  texts->addWidget(date);
  line->addLayout(texts, 1);
  auto* amount = new ThemedLabel(D::_amountLine(payment), [](const VeskTheme& t) {
    return t.text.bodyMedium.withWeight(700).withColor(t.colors.primary);
  });
  amount->setObjectName(QStringLiteral("paymentAmount"));
  line->addWidget(amount, 0, Qt::AlignVCenter);
  return row;
}
}  // namespace

SubscriptionScreen::SubscriptionScreen(std::shared_ptr<ApiService> api, std::function<void()> onReload,
                                       LinkOpener* opener, QWidget* parent)
    : QWidget(parent),
      _api(std::move(api)),
      _onReload(std::move(onReload)),
      _opener(opener ? opener : &LinkOpener::instance()) {
  setObjectName(QStringLiteral("subscriptionScreen"));
  setWindowTitle(translated(kTitle));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _wide = width() >= kWideFrom;
  if (_api) {
    _load();
  } else {
    _rebuild();
  }
}

SubscriptionScreen::~SubscriptionScreen() = default;

void SubscriptionScreen::_applyState(State state) {
  _state = std::move(state);
  _rebuild();
}

void SubscriptionScreen::resizeEvent(QResizeEvent* event) {
  const bool wide = event->size().width() >= kWideFrom;
  if (wide != _wide) {
    _wide = wide;
    _rebuild();
  }
  QWidget::resizeEvent(event);
}

QCoro::Task<void> SubscriptionScreen::_load() {
  QPointer<SubscriptionScreen> self(this);
  // Kept alive by this frame: the page may close while a request is outstanding.
  const std::shared_ptr<ApiService> api = _api;
  _state.loading = true;
  _state.error.reset();
  _rebuild();
  try {
    // A closed page asks nothing further.
    std::vector<json> plans = co_await api->getPlans();
    if (!self) co_return;
    std::optional<json> current = co_await api->getCurrentSubscription();
    if (!self) co_return;
    std::vector<json> history = co_await api->getPaymentHistory();
    if (!self) co_return;
    _state.plans = std::move(plans);
    _state.current = std::move(current);
    _state.history = std::move(history);
    _state.loading = false;
    // An earlier choice stays, even when that plan is no longer offered.
    if (!_state.plans.empty() && !_state.selectedPlan) {
      const json& id = D::member(_state.plans.front(), "id");
      if (!id.is_null()) _state.selectedPlan = D::textOf(id);
    }
    _rebuild();
  } catch (const std::exception& e) {
    if (!self) co_return;
    _state.error = errorTextOf(e);
    _state.loading = false;
    _rebuild();
  }
}

void SubscriptionScreen::_selectPlan(const QString& id) {
  _state.selectedPlan = id;
  _rebuild();
}

QCoro::Task<void> SubscriptionScreen::_payCard() {
  if (_state.busy || !_api) co_return;
  if (!_state.selectedPlan) {
    _state.error = translated(kChoosePlan);
    _rebuild();
    co_return;
  }
  QPointer<SubscriptionScreen> self(this);
  const std::shared_ptr<ApiService> api = _api;
  const std::function<void()> onReload = _onReload;
  LinkOpener* opener = _opener;
  const QString plan = *_state.selectedPlan;
  _state.busy = true;
  _state.error.reset();
  _rebuild();
  std::optional<QString> error;
  try {
    const json answer = co_await api->createCardPayment(plan);
    const json& redirect = D::member(answer, "redirectUrl");
    // Only a web page is opened; anything else the backend names is refused like a missing address.
    const QUrl url = redirect.is_string() ? QUrl(D::textOf(redirect), QUrl::StrictMode) : QUrl();
    if (!url.isValid() || !LinkOpener::isWebLink(url) || !co_await opener->canOpen(url)) {
      error = translated(kCannotOpenPage);
    } else if (!co_await opener->open(url)) {
      // The address stays out of the log: it names this payment.
      DiagnosticLog::add(QStringLiteral("payment.card: the browser did not open the payment page"));
      error = translated(kCannotOpenPage);
    } else {
      if (!self) co_return;
      VeskMessageBar::show(this, translated(kReturnAfterPaying), kAfterCardMessage);
      NavigationStack::closePage(this);
      if (onReload) onReload();
      co_return;
    }
  } catch (const std::exception& e) {
    error = errorTextOf(e);
  }
  if (!self) co_return;
  _state.error = error;
  _state.busy = false;
  _rebuild();
}

QCoro::Task<void> SubscriptionScreen::_payCrypto(QString currency) {
  if (_state.busy || !_api) co_return;
  if (!_state.selectedPlan) {
    _state.error = translated(kChoosePlan);
    _rebuild();
    co_return;
  }
  QPointer<SubscriptionScreen> self(this);
  const std::shared_ptr<ApiService> api = _api;
  const QString plan = *_state.selectedPlan;
  _state.busy = true;
  _state.error.reset();
  _state.cryptoPayment.reset();
  _rebuild();
  try {
    json answer = co_await api->createCryptoPayment(plan, currency);
    if (!self) co_return;
    _state.cryptoPayment = std::move(answer);
  } catch (const std::exception& e) {
    if (!self) co_return;
    _state.error = errorTextOf(e);
  }
  _state.busy = false;
  _rebuild();
}

QCoro::Task<void> SubscriptionScreen::_confirmCrypto() {
  if (_state.busy || !_api || !_state.cryptoPayment) co_return;
  const json& id = D::member(*_state.cryptoPayment, "paymentId");
  if (!id.is_string()) co_return;
  QPointer<SubscriptionScreen> self(this);
  const std::shared_ptr<ApiService> api = _api;
  const std::function<void()> onReload = _onReload;
  const QString paymentId = D::textOf(id);
  _state.busy = true;
  _state.error.reset();
  _rebuild();
  try {
    co_await api->checkCryptoNow();
    const std::optional<json> current = co_await api->getCurrentSubscription();
    // Already active: the check found the transfer, and there is nothing left to confirm.
    const bool active = current && D::member(*current, "isActive") == true;
    if (!active) co_await api->confirmCryptoPayment(paymentId);
    if (!self) co_return;
    VeskMessageBar::show(this, translated(kActivated), kActivatedMessage);
    NavigationStack::closePage(this);
    if (onReload) onReload();
  } catch (const std::exception& e) {
    if (!self) co_return;
    _state.error = errorTextOf(e);
    _state.busy = false;
    _rebuild();
  }
}

void SubscriptionScreen::_copyCrypto(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  VeskMessageBar::show(this, translated(kCopied), kCopiedMessage);
}

bool SubscriptionScreen::_showsCurrentCard() const {
  if (!_state.current) return false;
  return D::member(*_state.current, "isActive") == true;
}

QWidget* SubscriptionScreen::_buildCurrentCard() {
  const json& current = *_state.current;
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(heading(translated(kCurrentHeading)));
  auto* badge = new ActiveBadge(translated(kActive));
  badge->setObjectName(QStringLiteral("subscriptionActiveBadge"));
  head->addWidget(badge, 0, Qt::AlignVCenter);
  head->addStretch(1);
  column->addLayout(head);
  auto* line = new ThemedLabel(
      D::_planLabel(D::member(current, "plan")) + translated(kUntil) +
          D::_fmtDate(D::member(current, "expiresAt")),
      [](const VeskTheme& t) { return t.text.bodyMedium.withColor(VeskTokens::secondaryText(t)); });
  line->setObjectName(QStringLiteral("subscriptionCurrentLine"));
  column->addWidget(line);
  const auto fill = D::daysFill(D::daysLeft(D::member(current, "expiresAt"), QDateTime::currentDateTimeUtc()));
  if (fill) {
    auto* bar = new VeskProgressIndicator(VeskProgressIndicator::Kind::linear, 6);
    bar->setObjectName(QStringLiteral("subscriptionDaysBar"));
    bar->setValue(*fill);
    column->addSpacing(2);
    column->addWidget(bar);
  }
  auto* card = new VeskSurface(inner, QMargins(18, 16, 18, 16));
  card->setObjectName(QStringLiteral("subscriptionCurrent"));
  return card;
}

QWidget* SubscriptionScreen::_buildErrorBox() {
  auto* box = new VeskErrorBox;
  box->setObjectName(QStringLiteral("subscriptionError"));
  box->setText(*_state.error);
  return box;
}

QWidget* SubscriptionScreen::_buildPlanAndPayment() {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("subscriptionPlans"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(heading(translated(kPlansHeading)));
  for (const json& plan : _state.plans) {
    const json& idValue = D::member(plan, "id");
    const QString id = D::textOf(idValue);
    const bool selected = !idValue.is_null() && _state.selectedPlan == id;
    auto* tile = new PlanTile(D::textOf(D::member(plan, "name")), D::priceLine(plan), selected);
    tile->setObjectName(QStringLiteral("subscriptionPlan_") + id);
    connect(tile, &QAbstractButton::clicked, this, [this, id, known = !idValue.is_null()] {
      if (known) _selectPlan(id);
    });
    column->addWidget(tile);
  }
  column->addSpacing(8);
  column->addWidget(heading(translated(kPaymentHeading)));

  const bool enabled = !_state.busy;
  auto* card = new VeskButton(VeskButton::Kind::filled, translated(kPayCard), kCreditCard);
  card->setObjectName(QStringLiteral("subscriptionPayCard"));
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  card->setEnabled(enabled);
  connect(card, &QAbstractButton::clicked, this, [this] { _payCard(); });
  column->addWidget(card);

  auto* usdt = new VeskButton(VeskButton::Kind::outlined, kPayUsdt);
  usdt->setObjectName(QStringLiteral("subscriptionPayUsdt"));
  usdt->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  usdt->setEnabled(enabled);
  connect(usdt, &QAbstractButton::clicked, this, [this] { _payCrypto(kCurrencyUsdt); });
  column->addWidget(usdt);
  auto* note = new ThemedLabel(translated(kUsdtNote), [](const VeskTheme& t) {
    return t.text.bodySmall.withColor(VeskTokens::secondary(t));
  });
  note->setObjectName(QStringLiteral("subscriptionUsdtNote"));
  note->setAlignment(Qt::AlignCenter);
  note->setWordWrap(true);
  column->addWidget(note);

  auto* ton = new VeskButton(VeskButton::Kind::outlined, kPayTon);
  ton->setObjectName(QStringLiteral("subscriptionPayTon"));
  ton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  ton->setEnabled(enabled);
  connect(ton, &QAbstractButton::clicked, this, [this] { _payCrypto(kCurrencyTon); });
  column->addWidget(ton);

  auto* refresh = new VeskButton(VeskButton::Kind::text, translated(kRefresh), kRefreshIcon);
  refresh->setObjectName(QStringLiteral("subscriptionRefresh"));
  connect(refresh, &QAbstractButton::clicked, this, [this] {
    if (_api) _load();
  });
  column->addWidget(refresh, 0, Qt::AlignHCenter);
  return block;
}

QWidget* SubscriptionScreen::_buildCryptoView() {
  CryptoPaymentView::Actions actions;
  actions.confirm = [this] { _confirmCrypto(); };
  actions.back = [this] {
    // The reserved payment is simply abandoned; the backend hears nothing of it.
    _state.cryptoPayment.reset();
    _rebuild();
  };
  actions.copy = [this](const QString& text) { _copyCrypto(text); };
  return new CryptoPaymentView(*_state.cryptoPayment, _state.busy, std::move(actions));
}

QWidget* SubscriptionScreen::_buildMainBlock() {
  return _state.cryptoPayment ? _buildCryptoView() : _buildPlanAndPayment();
}

QWidget* SubscriptionScreen::_paymentsPanel(bool scrollingList) {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("subscriptionHistory"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(heading(translated(kHistoryHeading)));

  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 4, 0, 4);
  rows->setSpacing(0);
  if (_state.history.empty()) {
    auto* empty = new ThemedLabel(translated(kNoPayments), [](const VeskTheme& t) {
      return t.text.bodyMedium.withColor(VeskTokens::secondary(t));
    });
    empty->setObjectName(QStringLiteral("subscriptionHistoryEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    empty->setContentsMargins(16, 24, 16, 24);
    rows->addWidget(empty);
  } else {
    bool first = true;
    for (const json& payment : _state.history) {
      if (!first) rows->addWidget(new Divider);
      first = false;
      rows->addWidget(paymentRow(payment));
    }
  }
  if (scrollingList) {
    rows->addStretch(1);
    auto* surface = new VeskSurface(scrolling(list, kHistoryScroll), QMargins(0, 6, 0, 6));
    column->addWidget(surface, 1);
  } else {
    column->addWidget(new VeskSurface(list, QMargins(0, 6, 0, 6)));
  }
  return panel;
}

void SubscriptionScreen::_rebuild() {
  // Keep the reader where they were: the views are rebuilt from the state on every change.
  auto scrollOf = [this](const char* name) {
    auto* area = _content ? _content->findChild<QScrollArea*>(QString::fromLatin1(name)) : nullptr;
    return area ? area->verticalScrollBar()->value() : 0;
  };
  const int mainScroll = scrollOf(kMainScroll);
  const int historyScroll = scrollOf(kHistoryScroll);
  // And keep the keyboard on the control it was on (a plan chosen with Space stays focused).
  const VeskFocusKeeper focus(_content);
  if (_content) {
    // The old views may be inside a click being delivered; they go once it has returned.
    _content->hide();
    _content->setParent(nullptr);
    _content->deleteLater();
  }

  _content = new QWidget;
  makeTransparent(_content);
  if (_state.loading && _state.plans.empty()) {
    auto* centre = new QVBoxLayout(_content);
    auto* spinner = new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, 36);
    spinner->setObjectName(QStringLiteral("subscriptionLoading"));
    centre->addWidget(spinner, 0, Qt::AlignCenter);
  } else if (_wide) {
    auto* row = new QHBoxLayout(_content);
    row->setContentsMargins(24, 20, 24, 20);
    row->setSpacing(24);
    auto* left = new QVBoxLayout;
    left->setSpacing(16);
    if (_showsCurrentCard()) left->addWidget(_buildCurrentCard());
    auto* holder = new QWidget;
    auto* stacked = new QVBoxLayout(holder);
    // Room for the cards' shadows inside the scrolled area.
    stacked->setContentsMargins(4, 4, 4, 16);
    stacked->setSpacing(16);
    if (VeskErrorBox::shows(_state.error)) stacked->addWidget(_buildErrorBox());
    stacked->addWidget(_buildMainBlock());
    stacked->addStretch(1);
    left->addWidget(scrolling(holder, kMainScroll), 1);
    row->addLayout(left, kWideLeftStretch);
    row->addWidget(_paymentsPanel(true), kWideRightStretch);
  } else {
    auto* outer = new QVBoxLayout(_content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(16);
    if (_showsCurrentCard()) column->addWidget(_buildCurrentCard());
    if (VeskErrorBox::shows(_state.error)) column->addWidget(_buildErrorBox());
    column->addWidget(_buildMainBlock());
    column->addWidget(_paymentsPanel(false));
    column->addStretch(1);
    outer->addWidget(scrolling(holder, kMainScroll));
  }
  layout()->addWidget(_content);
  focus.restore(_content);

  auto restore = [this](const char* name, int value) {
    auto* area = _content->findChild<QScrollArea*>(QString::fromLatin1(name));
    if (!area || value == 0) return;
    QScrollBar* bar = area->verticalScrollBar();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(bar, &QScrollBar::rangeChanged, bar, [bar, value, connection](int, int max) {
      bar->setValue(value);
      if (max >= value) disconnect(*connection);
    });
  };
  restore(kMainScroll, mainScroll);
  restore(kHistoryScroll, historyScroll);
}

}  // namespace vesk
