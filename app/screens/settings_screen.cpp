#include "app/screens/settings_screen.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/desktop/connection_mode_row.h"
#include "app/desktop/desktop_settings_rows.h"
#include "app/desktop/routing_settings_rows.h"
#include "app/foundation/app_error.h"
#include "app/foundation/constants.h"
#include "app/screens/language_row.h"
#include "app/screens/open_subscription_screen.h"
#include "app/screens/settings_tile.h"
#include "app/services/api_service.h"
#include "app/services/diagnostic_log.h"
#include "app/services/json_text_member.h"
#include "app/services/link_opener.h"
#include "app/services/storage_service.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_dialog.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_page_header.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_section_label.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_surface.h"

namespace vesk {

namespace {
constexpr char kTitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "Настройки");
constexpr char kAppearance[] = QT_TRANSLATE_NOOP("SettingsScreen", "Оформление");
constexpr char kAccount[] = QT_TRANSLATE_NOOP("SettingsScreen", "Аккаунт");
constexpr char kAbout[] = QT_TRANSLATE_NOOP("SettingsScreen", "О приложении");
constexpr char kConnection[] = QT_TRANSLATE_NOOP("SettingsScreen", "Подключение");
constexpr char kSystem[] = QT_TRANSLATE_NOOP("SettingsScreen", "Система");
constexpr char kAutoReconnectTitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "Переподключаться автоматически");
constexpr char kAutoReconnectSubtitle[] =
    QT_TRANSLATE_NOOP("SettingsScreen", "До трёх попыток, если соединение прервётся");
constexpr char kThemeSystem[] = QT_TRANSLATE_NOOP("SettingsScreen", "Авто");
constexpr char kThemeLight[] = QT_TRANSLATE_NOOP("SettingsScreen", "Свет");
constexpr char kThemeDark[] = QT_TRANSLATE_NOOP("SettingsScreen", "Тёмн.");
constexpr char kAccountIdTitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "ID аккаунта");
constexpr char kDeviceIdTitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "Привязка подписки");
const QString kEmailTitle = QStringLiteral("Email");
constexpr char kClearKeyTitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "Сбросить VPN-ключ");
constexpr char kClearKeySubtitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "Локальная ссылка конфига");
constexpr char kSubscriptionTitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "Подписка и оплата");
constexpr char kSubscriptionSubtitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "Тарифы");
const QString kTelegramTitle = QStringLiteral("Telegram");
constexpr char kVersionTitle[] = QT_TRANSLATE_NOOP("SettingsScreen", "Версия");
constexpr char kLogout[] = QT_TRANSLATE_NOOP("SettingsScreen", "Выйти");
constexpr char kLogoutQuestion[] = QT_TRANSLATE_NOOP("SettingsScreen", "Выйти?");
constexpr char kCancel[] = QT_TRANSLATE_NOOP("SettingsScreen", "Отмена");
const QString kEllipsis = QStringLiteral("…");
constexpr char kAccountIdCopied[] = QT_TRANSLATE_NOOP("SettingsScreen", "ID аккаунта скопирован");
constexpr char kDeviceIdCopied[] = QT_TRANSLATE_NOOP("SettingsScreen", "Привязка скопирована");
constexpr char kAccountIdUnavailable[] =
    QT_TRANSLATE_NOOP("SettingsScreen", "Не удалось получить ID. Войдите снова.");
constexpr char kKeyCleared[] = QT_TRANSLATE_NOOP("SettingsScreen", "Ключ сброшен. Обновите главный экран.");
constexpr char kKeyClearFailed[] = QT_TRANSLATE_NOOP("SettingsScreen", "Не удалось сбросить ключ: %1");

QString translated(const char* text) { return QCoreApplication::translate("SettingsScreen", text); }

// Material Icons code points of the rows and the sign-out button.
constexpr char16_t kBadgeIcon = 0xea67;
constexpr char16_t kPhonelinkLockIcon = 0xe0dc;
constexpr char16_t kAlternateEmailIcon = 0xe0e6;
constexpr char16_t kKeyIcon = 0xe73c;
constexpr char16_t kWorkspacePremiumIcon = 0xe7af;
constexpr char16_t kChevronRightIcon = 0xe5cc;
constexpr char16_t kOpenInNewIcon = 0xe89e;
constexpr char16_t kLogoutIcon = 0xe9ba;
constexpr char16_t kAutorenewIcon = 0xe863;

// A card of rows with thin dividers between them.
VeskSurface* listCard(std::initializer_list<QWidget*> rows) {
  auto* column = new QWidget;
  makeTransparent(column);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QWidget* row : rows) layout->addWidget(row);
  auto* card = new VeskSurface(column);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return card;
}

void putOnClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }
}  // namespace

SettingsScreen::SettingsScreen(Inputs inputs, std::shared_ptr<StorageService> storage, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _storage(std::move(storage)) {
  setObjectName(QStringLiteral("settingsScreen"));
  makeTransparent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(_buildContent());
  _rebuild();
  _load();
  _loadAutoReconnect();
}

QString SettingsScreen::shortened(const std::optional<QString>& text, int shown) {
  if (!text) return kEllipsis;
  if (text->size() <= shown) return *text;
  return text->left(shown) + kEllipsis;
}

void SettingsScreen::setInputs(Inputs inputs) {
  _inputs = std::move(inputs);
  _routing->setSubscription(_inputs.config);
  _rebuild();
}

void SettingsScreen::_routingChanged() {
  // A copy: the home screen may hand this tab new inputs while the callback runs.
  const std::function<void()> onRoutingChanged = _inputs.onRoutingChanged;
  if (onRoutingChanged) onRoutingChanged();
}

QWidget* SettingsScreen::_buildContent() {
  auto* page = new QWidget;
  makeTransparent(page);
  auto* column = new QVBoxLayout(page);
  // The list scrolls edge to edge, so its bar sits at the window's edge, clear of the cards.
  column->setContentsMargins(0, 24, 0, 0);
  column->setSpacing(12);
  auto* header = new VeskPageHeader(translated(kTitle));
  header->setContentsMargins(24, 0, 24, 0);
  column->addWidget(header);

  auto* holder = new QWidget;
  auto* list = new QVBoxLayout(holder);
  // Room for the cards' shadows inside the scrolled area.
  list->setContentsMargins(20, 4, 20, 32);
  list->setSpacing(0);

  list->addWidget(new VeskSectionLabel(translated(kAppearance)));
  _theme = new VeskSegmentedSelector({{translated(kThemeSystem), VeskIcons::brightnessAuto},
                                      {translated(kThemeLight), VeskIcons::lightMode},
                                      {translated(kThemeDark), VeskIcons::darkMode}},
                                     int(_inputs.themeMode));
  _theme->setObjectName(QStringLiteral("settingsTheme"));
  _theme->setAccessibleName(translated(kAppearance));
  // The selector shows the input mode: it moves once the root has applied the choice and passed it back.
  connect(_theme, &VeskSegmentedSelector::segmentTapped, this, [this](int index) {
    // A copy: the root may hand this tab new inputs while the callback runs.
    const std::function<void(ThemeMode)> onThemeModeChanged = _inputs.onThemeModeChanged;
    if (onThemeModeChanged) onThemeModeChanged(ThemeMode(index));
  });
  // The language row under the theme selector, in the same card.
  auto* appearance = new QWidget;
  makeTransparent(appearance);
  auto* appearanceColumn = new QVBoxLayout(appearance);
  appearanceColumn->setContentsMargins(0, 0, 0, 0);
  appearanceColumn->setSpacing(14);
  appearanceColumn->addWidget(_theme);
  appearanceColumn->addWidget(new LanguageRow(_storage->settingsFile()));
  auto* themeCard = new VeskSurface(appearance, QMargins(10, 10, 10, 10));
  themeCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  list->addWidget(themeCard);
  list->addSpacing(22);

  list->addWidget(new VeskSectionLabel(translated(kAccount)));
  _accountId =
      new SettingsTile(kBadgeIcon, translated(kAccountIdTitle), kEllipsis, [this] { _copyAccountId(); });
  _accountId->setObjectName(QStringLiteral("settingsAccountId"));
  _deviceId = new SettingsTile(kPhonelinkLockIcon, translated(kDeviceIdTitle), kEllipsis,
                               [this] { _copySubscriptionDeviceId(); });
  _deviceId->setObjectName(QStringLiteral("settingsDeviceId"));
  _email = new SettingsTile(kAlternateEmailIcon, kEmailTitle, QString());
  _email->setObjectName(QStringLiteral("settingsEmail"));
  _emailDivider = new SettingsDivider;
  auto* clearKey = new SettingsTile(kKeyIcon, translated(kClearKeyTitle), translated(kClearKeySubtitle),
                                    [this] { _clearVpnKey(); });
  clearKey->setObjectName(QStringLiteral("settingsClearVpnKey"));
  auto* subscription = new SettingsTile(kWorkspacePremiumIcon, translated(kSubscriptionTitle),
                                        translated(kSubscriptionSubtitle), [this] { _openSubscription(); },
                                        {kChevronRightIcon});
  subscription->setObjectName(QStringLiteral("settingsSubscription"));
  list->addWidget(listCard({_accountId, new SettingsDivider, _deviceId, _emailDivider, _email, new SettingsDivider,
                            clearKey, new SettingsDivider, subscription}));
  list->addSpacing(22);

  list->addWidget(new VeskSectionLabel(translated(kConnection)));
  _autoReconnect = new SettingsTile(
      kAutorenewIcon, translated(kAutoReconnectTitle), translated(kAutoReconnectSubtitle),
      [this] { _toggleAutoReconnect(); }, SettingsTileTrailing::toggle(_state.autoReconnect));
  _autoReconnect->setObjectName(QStringLiteral("settingsAutoReconnect"));
  auto* desktop = new DesktopSettingsRows(this, _storage->settingsFile());
  auto* mode = new ConnectionModeRow(_storage->settingsFile());
  _routing = new RoutingSettingsRows(this, _storage->settingsFile());
  _routing->setSubscription(_inputs.config);
  connect(_routing, &RoutingSettingsRows::changed, this, [this] { _routingChanged(); });
  // The selector takes a tap only while both modes are offered, so a tap is a new mode.
  connect(mode->selector(), &VeskSegmentedSelector::segmentTapped, this, [this] {
    _routing->refreshMode();
    _routingChanged();
  });
  // The routing rows sit under the mode they depend on.
  list->addWidget(
      listCard({mode, _routing->proxyModeNote(), new SettingsDivider, _routing->leakGuard(),
                new SettingsDivider, _routing->directRussian(), new SettingsDivider, _routing->directSites(),
                new SettingsDivider, _routing->directPrograms(), new SettingsDivider, _autoReconnect,
                new SettingsDivider, desktop->connectAtStart()}));
  list->addSpacing(22);

  list->addWidget(new VeskSectionLabel(translated(kSystem)));
  list->addWidget(listCard({desktop->startAtLogin(), new SettingsDivider, desktop->closeToTray()}));
  list->addSpacing(22);

  list->addWidget(new VeskSectionLabel(translated(kAbout)));
  auto* telegram = new SettingsTile(VeskIcons::telegram, kTelegramTitle, VeskVpnLinks::telegramChannelSubtitle(),
                                    [this] { _openTelegramChannel(); }, {kOpenInNewIcon, true});
  telegram->setObjectName(QStringLiteral("settingsTelegram"));
  _version = new SettingsTile(VeskIcons::info, translated(kVersionTitle), kEllipsis);
  _version->setObjectName(QStringLiteral("settingsVersion"));
  list->addWidget(listCard({telegram, new SettingsDivider, _version}));
  list->addSpacing(22);

  auto* logout = new VeskButton(VeskButton::Kind::outlined, translated(kLogout), kLogoutIcon);
  logout->setObjectName(QStringLiteral("settingsLogout"));
  logout->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(logout, &QAbstractButton::clicked, this, [this] { _confirmLogout(); });
  list->addWidget(logout);
  list->addStretch(1);

  column->addWidget(veskScrollArea(holder), 1);
  return page;
}

void SettingsScreen::_rebuild() {
  _theme->setSelected(int(_inputs.themeMode));
  _accountId->setSubtitle(shortened(_state.accountId, kAccountIdShown));
  _deviceId->setSubtitle(shortened(_state.deviceId, kDeviceIdShown));
  const bool hasEmail = _state.email.has_value();
  _email->setSubtitle(_state.email.value_or(QString()));
  _email->setVisible(hasEmail);
  _emailDivider->setVisible(hasEmail);
  _version->setSubtitle(_state.packageInfo ? _state.packageInfo->displayText() : kEllipsis);
  _autoReconnect->setTrailing(SettingsTileTrailing::toggle(_state.autoReconnect));
}

void SettingsScreen::_showMessage(const QString& text) { VeskMessageBar::show(this, text, kMessageDuration); }

QCoro::Task<void> SettingsScreen::_load() {
  QPointer<SettingsScreen> self(this);
  const std::shared_ptr<StorageService> storage = _storage;
  // A failed read ends the load here: nothing is stored and the rows keep "…".
  PackageInfo packageInfo = co_await PackageInfo::fromPlatform();
  std::optional<QString> accountId = co_await storage->getUserId();
  std::optional<QString> email = co_await storage->getUserEmail();
  QString deviceId = co_await storage->getOrCreateDeviceId();
  if (!self) co_return;
  _state.packageInfo = std::move(packageInfo);
  _state.accountId = std::move(accountId);
  _state.email = std::move(email);
  _state.deviceId = std::move(deviceId);
  _rebuild();
}

QCoro::Task<void> SettingsScreen::_loadAutoReconnect() {
  QPointer<SettingsScreen> self(this);
  const std::shared_ptr<StorageService> storage = _storage;
  bool on = true;
  try {
    on = co_await storage->getAutoReconnect();
  } catch (const std::exception&) {
    // An unreadable store leaves the row showing the default.
    co_return;
  }
  if (!self) co_return;
  _state.autoReconnect = on;
  _rebuild();
}

QCoro::Task<void> SettingsScreen::_toggleAutoReconnect() {
  const std::shared_ptr<StorageService> storage = _storage;
  _state.autoReconnect = !_state.autoReconnect;
  _rebuild();
  try {
    co_await storage->setAutoReconnect(_state.autoReconnect);
  } catch (const std::exception& e) {
    DiagnosticLog::add(QStringLiteral("settings.autoReconnect: not stored: ") + errorTextOf(e));
  }
}

QCoro::Task<void> SettingsScreen::_copyAccountId() {
  QPointer<SettingsScreen> self(this);
  if (const std::optional<QString> id = _state.accountId; id && !id->isEmpty()) {
    putOnClipboard(*id);
    if (self) _showMessage(translated(kAccountIdCopied));
    co_return;
  }
  const std::shared_ptr<ApiService> api = _inputs.api;
  const std::shared_ptr<StorageService> storage = _storage;
  try {
    if (!api) co_return;
    const std::optional<nlohmann::json> me = co_await api->getMe();
    if (!me) co_return;
    const std::optional<QString> id = optionalTextMember(*me, "id");
    const std::optional<QString> email = optionalTextMember(*me, "email");
    if (id && email) co_await storage->setUserProfile(*id, *email);
    if (self) {
      _state.accountId = id;
      _state.email = email;
      _rebuild();
    }
    if (id) {
      putOnClipboard(*id);
      if (self) _showMessage(translated(kAccountIdCopied));
    }
  } catch (const std::exception&) {
    if (self) _showMessage(translated(kAccountIdUnavailable));
  }
}

QCoro::Task<void> SettingsScreen::_copySubscriptionDeviceId() {
  const std::optional<QString> id = _state.deviceId;
  if (!id || id->isEmpty()) co_return;
  putOnClipboard(*id);
  _showMessage(translated(kDeviceIdCopied));
}

QCoro::Task<void> SettingsScreen::_clearVpnKey() {
  QPointer<SettingsScreen> self(this);
  const std::shared_ptr<StorageService> storage = _storage;
  const std::function<void()> onReload = _inputs.onReload;
  try {
    co_await storage->clearConfigOnly();
  } catch (const std::exception& e) {
    const QString text = errorTextOf(e);
    DiagnosticLog::add(QStringLiteral("settings.clearVpnKey: failed ") + text);
    if (self) _showMessage(translated(kKeyClearFailed).arg(text));
    co_return;
  }
  if (onReload) onReload();
  // The home screen's reload swaps the shell for its loading view, but this tab lives until the next turn of
  // the loop, and the message belongs to the window.
  if (self) _showMessage(translated(kKeyCleared));
}

QCoro::Task<void> SettingsScreen::_openTelegramChannel() {
  LinkOpener& opener = LinkOpener::instance();
  const QUrl url(VeskVpnLinks::telegramChannelUrl(), QUrl::StrictMode);
  if (!url.isValid()) co_return;
  if (co_await opener.canOpen(url)) co_await opener.open(url);
}

void SettingsScreen::_openSubscription() { openSubscriptionScreen(this, _inputs.api, _inputs.onReload); }

void SettingsScreen::_confirmLogout() {
  auto* dialog = new VeskDialog(translated(kLogoutQuestion), QString(), this);
  dialog->setObjectName(QStringLiteral("settingsLogoutDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->addAction(translated(kCancel), kLogoutCancelled)
      ->setObjectName(QStringLiteral("settingsLogoutCancel"));
  dialog->addFilledAction(translated(kLogout), kLogoutConfirmed)
      ->setObjectName(QStringLiteral("settingsLogoutConfirm"));
  // Queued: the sign-out replaces the shell, and with it this tab and the dialog that is still emitting.
  connect(
      dialog, &QDialog::finished, this,
      [this](int answer) {
        if (answer != kLogoutConfirmed) return;
        const std::function<void()> onLogout = _inputs.onLogout;
        if (onLogout) onLogout();
      },
      Qt::QueuedConnection);
  dialog->open();
}

}  // namespace vesk
