#include "app/screens/home_dashboard_tab.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/foundation/ui_language.h"
#include "app/screens/disconnect_button.h"
#include "app/screens/iso_date_time.h"
#include "app/screens/open_subscription_screen.h"
#include "app/screens/proxy_address_panel.h"
#include "app/screens/shield_icon.h"
#include "app/screens/subscription_banner.h"
#include "app/screens/traffic_strip.h"
#include "app/widgets/centred_row.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_status_pill.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char kOnline[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "В сети");
constexpr char kOffline[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Выкл.");
constexpr char kSecureTitle[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Защищённое соединение");
constexpr char kReadyTitle[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Готово к подключению");
constexpr char kHint[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Нажмите «Подключиться».");
constexpr char kConnect[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Подключиться");
constexpr char kDisconnect[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Отключиться");
constexpr char kCancel[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Отменить");
constexpr char kRefreshConfig[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Обновить конфиг");
constexpr char kNeedSubscription[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Нужна подписка");
constexpr char kNeedSubscriptionText[] = QT_TRANSLATE_NOOP(
    "HomeDashboardTab", "Оплата картой или криптой в приложении. Подписка привязана к этому устройству.");
constexpr char kGetSubscription[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Оформить подписку");
constexpr char kRefreshStatus[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Обновить статус");
constexpr char kExpired[] =
    QT_TRANSLATE_NOOP("HomeDashboardTab", "Подписка истекла — продлите в «Подписка и оплата».");
constexpr char kActiveFor[] = QT_TRANSLATE_NOOP("HomeDashboardTab", "Активна ещё %1 %2.");

QString translated(const char* text) { return QCoreApplication::translate("HomeDashboardTab", text); }

constexpr char16_t kBoltGlyph = 0xea0b;
constexpr char16_t kPremiumGlyph = 0xe7af;
constexpr char16_t kCardGlyph = 0xe870;
constexpr char16_t kRefreshGlyph = 0xe5d5;
constexpr qreal kConnectHeight = 46;
constexpr qreal kSubscribeHeight = 48;
constexpr qreal kShieldSize = 64;
constexpr qreal kPremiumSize = 48;
constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;

// n / divisor rounded to `decimals` digits after the point, a half going up, exactly for every n >= 0.
QString fixed(qint64 n, qint64 divisor, int decimals) {
  qint64 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const qint64 whole = n / divisor;
  const qint64 rest = n % divisor;
  // Divisors are even, so adding half of one before the floor division rounds a half up.
  const qint64 scaled = whole * scale + (rest * scale + divisor / 2) / divisor;
  return QStringLiteral("%1.%2").arg(scaled / scale).arg(scaled % scale, decimals, 10, QLatin1Char('0'));
}

// Decimal digits in groups of three from the right, separated by one ordinary space.
QString grouped(qint64 n) {
  const bool negative = n < 0;
  QString digits = QString::number(n);
  if (negative) digits.remove(0, 1);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(' '));
  return negative ? QLatin1Char('-') + digits : digits;
}

// The word after a count of days: its Russian plural form, or the English one.
QString daysWord(qint64 days) {
  if (uiIsEnglish()) return days == 1 ? QStringLiteral("day") : QStringLiteral("days");
  const qint64 mod100 = days % 100;
  const qint64 mod10 = days % 10;
  if (mod100 >= 11 && mod100 <= 14) return QStringLiteral("дней");
  if (mod10 == 1) return QStringLiteral("день");
  if (mod10 >= 2 && mod10 <= 4) return QStringLiteral("дня");
  return QStringLiteral("дней");
}

// A scroll area as tall as its content at its current width, and no taller: the card around it hugs the
// content and only scrolls when the room runs out.
class FittingScrollArea : public QScrollArea {
 public:
  FittingScrollArea() {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    makeTransparent(this);
    makeTransparent(viewport());
  }

  QSize sizeHint() const override {
    QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const QSize hint = content->sizeHint();
    const int w = width() > 0 ? width() : hint.width();
    const int h = content->hasHeightForWidth() ? content->heightForWidth(w) : hint.height();
    return QSize(hint.width(), h);
  }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  // Content that grows or shrinks (a row shown or hidden) changes this hint too; without telling the
  // card, it would keep the tallest height it ever had.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    const bool widthChanged = event->oldSize().width() != event->size().width();
    QScrollArea::resizeEvent(event);
    // Wrapped texts change height with the width: the card asks for its new height.
    if (widthChanged) updateGeometry();
  }
};

QWidget* transparentWidget() {
  auto* w = new QWidget;
  makeTransparent(w);
  return w;
}
}  // namespace

HomeDashboardTab::HomeDashboardTab(Inputs inputs, QWidget* parent) : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName(QStringLiteral("homeDashboard"));
  makeTransparent(this);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(20, 16, 20, 0);
  page->setSpacing(8);

  auto* top = new QHBoxLayout;
  top->addStretch(1);
  _status = new VeskStatusPill(false, translated(kOffline));
  _status->setObjectName(QStringLiteral("dashboardStatus"));
  top->addWidget(_status);
  page->addLayout(top);

  auto* content = transparentWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  _banner = new SubscriptionBanner;
  _banner->setObjectName(QStringLiteral("dashboardBanner"));
  column->addWidget(_banner);
  _error = new VeskErrorBox;
  _error->setObjectName(QStringLiteral("dashboardError"));
  column->addWidget(_error);
  _connectionBlock = _buildConnectionBlock();
  column->addWidget(_connectionBlock);
  _noSubscriptionBlock = _buildNoSubscriptionBlock();
  column->addWidget(_noSubscriptionBlock);

  auto* scroll = new FittingScrollArea;
  scroll->setObjectName(QStringLiteral("dashboardScroll"));
  // Only the controls inside take the keyboard.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(content);
  auto* card = new VeskSurface(scroll, QMargins(18, 18, 18, 18));
  card->setObjectName(QStringLiteral("dashboardCard"));
  card->setMaximumWidth(int(kCardMaxWidth));
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  auto* middle = new QVBoxLayout;
  // Room for the card's shadow below it.
  middle->setContentsMargins(0, 4, 0, 32);
  middle->addStretch(1);
  middle->addLayout(centredRow(card));
  middle->addStretch(1);
  page->addLayout(middle, 1);

  _refresh();
  // Colours that depend on the state are chosen in _refresh.
  onThemeChanged(this, [this] { _refresh(); });
}

HomeDashboardTab::~HomeDashboardTab() = default;

QWidget* HomeDashboardTab::_buildConnectionBlock() {
  auto* block = transparentWidget();
  block->setObjectName(QStringLiteral("dashboardConnection"));
  auto* col = new QVBoxLayout(block);
  col->setContentsMargins(0, 4, 0, 0);
  col->setSpacing(0);

  _shield = new ShieldIcon(kShieldSize);
  _shield->setObjectName(QStringLiteral("dashboardShield"));
  col->addWidget(_shield, 0, Qt::AlignHCenter);
  col->addSpacing(12);
  _title = new ThemedLabel(translated(kReadyTitle),
                           [](const VeskTheme& t) { return t.text.titleLarge.withWeight(800); });
  _title->setObjectName(QStringLiteral("dashboardTitle"));
  _title->setAlignment(Qt::AlignCenter);
  _title->setWordWrap(true);
  col->addWidget(_title);
  col->addSpacing(4);
  _hint = new ThemedLabel(translated(kHint), [](const VeskTheme& t) {
    return t.text.bodyMedium.withColor(VeskTokens::secondaryText(t));
  });
  _hint->setObjectName(QStringLiteral("dashboardHint"));
  _hint->setAlignment(Qt::AlignCenter);
  col->addWidget(_hint);
  col->addSpacing(18);

  // The strip keeps room for its shadow below the box; the gap under it is mostly that room.
  _strip = new TrafficStrip;
  col->addWidget(_strip);
  col->addSpacing(4);
  _proxy = new ProxyAddressPanel;
  col->addWidget(_proxy);

  _connect = new VeskGradientButton([this] { _tapConnect(); },
                                    new VeskButtonLabel(translated(kConnect), kBoltGlyph), kConnectHeight);
  _connect->setObjectName(QStringLiteral("dashboardConnect"));
  col->addWidget(_connect);
  _disconnect = new DisconnectButton(translated(kDisconnect), kConnectHeight);
  _disconnect->setObjectName(QStringLiteral("dashboardDisconnect"));
  connect(_disconnect, &QAbstractButton::clicked, this, [this] {
    // A copy: the call may hand this tab new inputs while it runs.
    const auto onDisconnect = _inputs.onDisconnect;
    if (onDisconnect) onDisconnect();
  });
  col->addWidget(_disconnect);
  _cancel = new VeskButton(VeskButton::Kind::text, translated(kCancel));
  _cancel->setObjectName(QStringLiteral("dashboardCancel"));
  connect(_cancel, &QAbstractButton::clicked, this, [this] {
    const auto onCancel = _inputs.onCancel;
    if (onCancel) onCancel();
  });
  col->addWidget(_cancel, 0, Qt::AlignHCenter);
  col->addSpacing(6);

  auto* refresh = new VeskButton(VeskButton::Kind::text, translated(kRefreshConfig));
  refresh->setObjectName(QStringLiteral("dashboardRefresh"));
  connect(refresh, &QAbstractButton::clicked, this, [this] {
    const auto onRefresh = _inputs.onRefresh;
    if (onRefresh) onRefresh();
  });
  col->addWidget(refresh, 0, Qt::AlignHCenter);
  return block;
}

QWidget* HomeDashboardTab::_buildNoSubscriptionBlock() {
  auto* block = transparentWidget();
  block->setObjectName(QStringLiteral("dashboardNoSubscription"));
  auto* col = new QVBoxLayout(block);
  col->setContentsMargins(0, 4, 0, 0);
  col->setSpacing(0);

  auto* icon = new ThemedLabel(VeskIcons::glyph(kPremiumGlyph), [](const VeskTheme& t) {
    return TextStyle{kPremiumSize, 400, 0, 1.0, t.colors.primary};
  });
  icon->setFont(VeskFonts::iconFont(kPremiumSize));
  onThemeChanged(icon, [icon] { icon->setFont(VeskFonts::iconFont(kPremiumSize)); });
  icon->setAlignment(Qt::AlignCenter);
  col->addWidget(icon, 0, Qt::AlignHCenter);
  col->addSpacing(10);
  auto* title = new ThemedLabel(translated(kNeedSubscription),
                                [](const VeskTheme& t) { return t.text.titleLarge.withWeight(800); });
  title->setObjectName(QStringLiteral("dashboardNoSubscriptionTitle"));
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  col->addSpacing(6);
  auto* text = new ThemedLabel(translated(kNeedSubscriptionText), [](const VeskTheme& t) {
    return t.text.bodyMedium.withColor(VeskTokens::secondaryText(t));
  });
  text->setObjectName(QStringLiteral("dashboardNoSubscriptionText"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  col->addWidget(text);
  col->addSpacing(18);

  auto* subscribe =
      new VeskGradientButton([this] { _openSubscription(); },
                             new VeskButtonLabel(translated(kGetSubscription), kCardGlyph), kSubscribeHeight);
  subscribe->setObjectName(QStringLiteral("dashboardOpenSubscription"));
  col->addWidget(subscribe);
  col->addSpacing(6);
  auto* refresh = new VeskButton(VeskButton::Kind::text, translated(kRefreshStatus), kRefreshGlyph);
  refresh->setObjectName(QStringLiteral("dashboardRefreshStatus"));
  connect(refresh, &QAbstractButton::clicked, this, [this] {
    const auto onRefresh = _inputs.onRefresh;
    if (onRefresh) onRefresh();
  });
  col->addWidget(refresh, 0, Qt::AlignHCenter);
  return block;
}

void HomeDashboardTab::setInputs(Inputs inputs) {
  _inputs = std::move(inputs);
  _refresh();
}

void HomeDashboardTab::setStats(const VpnTrafficStats& stats) {
  _stats = stats;
  _showStats();
}

void HomeDashboardTab::_refresh() {
  const VeskTheme& t = currentTheme();
  const bool connected = _inputs.connected;
  const bool connecting = _inputs.connecting;

  _status->setActive(connected);
  _status->setLabel(translated(connected ? kOnline : kOffline));

  const std::optional<QString> banner = _subscriptionBanner();
  _banner->setText(banner.value_or(QString()));
  _banner->setVisible(banner.has_value());
  _error->showError(_inputs.error);

  const bool hasConfig = _inputs.config && !_inputs.config->isEmpty();
  _connectionBlock->setVisible(hasConfig);
  _noSubscriptionBlock->setVisible(!hasConfig);

  _shield->setLook(connected, connected ? QColor::fromRgba(kConnectedGreen) : t.colors.onSurfaceVariant);
  _title->setText(translated(connected ? kSecureTitle : kReadyTitle));
  _title->setStyleFn([connected](const VeskTheme& theme) {
    return theme.text.titleLarge.withWeight(800).withColor(connected ? QColor::fromRgba(kConnectedTitleGreen)
                                                                      : theme.colors.onSurface);
  });
  _hint->setVisible(!connected && !connecting);
  _strip->setVisible(connected);
  _strip->setBytesOnly(!_inputs.proxyAddress.isEmpty());
  _proxy->setAddress(connected ? _inputs.proxyAddress : QString(), _inputs.desktopProxyChanged);

  _connect->setVisible(!connected);
  if (connecting != _spinnerShown) {
    _spinnerShown = connecting;
    _connect->setChild(connecting ? static_cast<QWidget*>(
                                        new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, 22))
                                  : new VeskButtonLabel(translated(kConnect), kBoltGlyph));
  }
  _disconnect->setVisible(connected);
  _disconnect->setEnabled(!connecting && !_inputs.disconnecting);
  _cancel->setVisible(connecting && !connected);
  _cancel->setEnabled(!_inputs.cancelling);
  _showStats();
}

void HomeDashboardTab::_showStats() { _strip->setStats(_stats); }

void HomeDashboardTab::_tapConnect() {
  // The button always takes the tap; a running attempt, or the stop of a tunnel that carried nothing, makes
  // it do nothing.
  if (_inputs.connecting || _inputs.disconnecting) return;
  const auto onConnect = _inputs.onConnect;
  if (onConnect) onConnect();
}

void HomeDashboardTab::_openSubscription() { openSubscriptionScreen(this, _inputs.api, _inputs.onRefresh); }

QString HomeDashboardTab::_formatBytes(qint64 n) {
  constexpr qint64 kKb = 1024;
  constexpr qint64 kMb = 1024 * kKb;
  constexpr qint64 kGb = 1024 * kMb;
  // The units by language; both write the fraction after a point.
  const bool english = uiIsEnglish();
  const QString bytes = english ? QStringLiteral(" B") : QStringLiteral(" Б");
  if (n <= 0) return QLatin1Char('0') + bytes;
  if (n < kKb) return QString::number(n) + bytes;
  if (n < kMb) return fixed(n, kKb, 1) + (english ? QStringLiteral(" KB") : QStringLiteral(" КБ"));
  if (n < kGb) return fixed(n, kMb, 2) + (english ? QStringLiteral(" MB") : QStringLiteral(" МБ"));
  return fixed(n, kGb, 2) + (english ? QStringLiteral(" GB") : QStringLiteral(" ГБ"));
}

QString HomeDashboardTab::_formatPackets(qint64 n) {
  if (n >= 1000000) return fixed(n, 1000000, 2) + QLatin1Char('M');
  if (n >= 100000) return fixed(n, 1000, 1) + QLatin1Char('k');
  // English groups the digits with commas.
  return uiIsEnglish() ? uiLocale().toString(n) : grouped(n);
}

std::optional<QString> HomeDashboardTab::_subscriptionBanner() const {
  return _subscriptionBanner(QDateTime::currentDateTime());
}

std::optional<QString> HomeDashboardTab::_subscriptionBanner(const QDateTime& now) const {
  const auto& subscription = _inputs.currentSubscription;
  if (!subscription || !subscription->is_object()) return std::nullopt;
  const auto it = subscription->find("expiresAt");
  if (it == subscription->end() || it->is_null()) return std::nullopt;
  const QString text = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
  const std::optional<IsoDateTime> expiry = IsoDateTime::parse(text);
  if (!expiry) return std::nullopt;
  // Whole days, truncated toward zero: 23 hours either way is 0.
  const qint64 days = now.msecsTo(expiry->instant) / kMsPerDay;
  if (days < 0) return translated(kExpired);
  return translated(kActiveFor).arg(days).arg(daysWord(days));
}

}  // namespace vesk
