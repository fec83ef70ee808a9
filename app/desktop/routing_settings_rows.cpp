#include "app/desktop/routing_settings_rows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/desktop/direct_sites_dialog.h"
#include "app/foundation/ui_language.h"
#include "app/screens/settings_tile.h"
#include "app/services/diagnostic_log.h"
#include "app/services/vpn_service.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
// Material Icons code points of the rows.
constexpr char16_t kShieldIcon = 0xe9e0;
constexpr char16_t kFlagIcon = 0xe153;
constexpr char16_t kAltRouteIcon = 0xf184;
constexpr char16_t kAppsIcon = 0xe5c3;
constexpr qreal kVeilOpacity = 0.45;
constexpr char kVeilName[] = "settingsRowVeil";

QString translated(const char* source) { return QCoreApplication::translate("RoutingSettingsRows", source); }

// A count with its noun. Russian words are chosen here: one (1, 21), few (2-4, 22-24) or many (0, 5-20,
// 25...); another language takes the plural forms of its translation of `numerus` ("%n ...").
QString countWith(qsizetype n, const char* numerus, const char* one, const char* few, const char* many) {
  if (uiIsEnglish()) return QCoreApplication::translate("RoutingSettingsRows", numerus, nullptr, int(n));
  const qsizetype mod100 = n % 100;
  const qsizetype mod10 = n % 10;
  const char* word = many;
  if (mod100 < 11 || mod100 > 14) {
    if (mod10 == 1)
      word = one;
    else if (mod10 >= 2 && mod10 <= 4)
      word = few;
  }
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(word));
}

// A veil of the card's colour over a row that does not act now. (A graphics effect inside the card's shadow
// effect draws nothing.)
class RowVeil : public QWidget {
 public:
  explicit RowVeil(QWidget* row) : QWidget(row) {
    setObjectName(QString::fromLatin1(kVeilName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    row->installEventFilter(this);
    setGeometry(row->rect());
    onThemeChanged(this, [this] { update(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) setGeometry(static_cast<QWidget*>(watched)->rect());
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), withOpacity(currentTheme().colors.surface, kVeilOpacity));
  }
};

// A row that does not act now takes no taps and shows veiled.
void setActive(SettingsTile* tile, bool active) {
  tile->setEnabled(active);
  QWidget* veil = tile->findChild<QWidget*>(QString::fromLatin1(kVeilName), Qt::FindDirectChildrenOnly);
  if (!veil) veil = new RowVeil(tile);
  veil->setVisible(!active);
  veil->raise();
}

void logSwitch(const char* name, bool on) {
  DiagnosticLog::add(QStringLiteral("settings.%1: %2")
                         .arg(QLatin1String(name), on ? QStringLiteral("on") : QStringLiteral("off")));
}
}  // namespace

RoutingSettingsRows::RoutingSettingsRows(QWidget* owner, QString settingsFile,
                                         DirectProgramsDialog::Picker pick)
    : QObject(owner),
      _owner(owner),
      _preferences(settingsFile),
      _desktop(settingsFile),
      _pick(std::move(pick)),
      _sites(_preferences.directDomains()),
      _programs(_preferences.directPrograms()) {
  _leakGuard = new SettingsTile(
      kShieldIcon, translated(kLeakGuardTitle), translated(kLeakGuardSubtitle),
      [this] { _toggleLeakGuard(); }, SettingsTileTrailing::toggle(false));
  _leakGuard->setObjectName(QStringLiteral("settingsLeakGuard"));
  _directRussian = new SettingsTile(
      kFlagIcon, translated(kDirectRussianTitle), translated(kDirectRussianSubtitle),
      [this] { _toggleDirectRussian(); }, SettingsTileTrailing::toggle(false));
  _directRussian->setObjectName(QStringLiteral("settingsDirectRussian"));
  _directSites =
      new SettingsTile(kAltRouteIcon, translated(kSitesTitle), QString(), [this] { _openSites(); });
  _directSites->setObjectName(QStringLiteral("settingsDirectSites"));
  _directPrograms =
      new SettingsTile(kAppsIcon, translated(kProgramsTitle), QString(), [this] { _openPrograms(); });
  _directPrograms->setObjectName(QStringLiteral("settingsDirectPrograms"));

  _proxyModeNote = new QWidget;
  _proxyModeNote->setObjectName(QStringLiteral("settingsRoutingProxyNote"));
  makeTransparent(_proxyModeNote);
  auto* noteLayout = new QVBoxLayout(_proxyModeNote);
  noteLayout->setContentsMargins(16, 8, 16, 8);
  auto* note = new ThemedLabel(translated(kProxyModeNote), [](const VeskTheme& t) {
    return t.text.bodySmall.withColor(VeskTokens::secondaryText(t));
  });
  note->setWordWrap(true);
  noteLayout->addWidget(note);

  _rebuild();
  _loadOfferedModes();
}

QString RoutingSettingsRows::sitesCount(qsizetype n) {
  if (n == 0) return translated(kNoneSet);
  return countWith(n, QT_TRANSLATE_N_NOOP("RoutingSettingsRows", "%n адресов"), "адрес", "адреса", "адресов");
}

QString RoutingSettingsRows::programsCount(qsizetype n) {
  if (n == 0) return translated(kNoneSet);
  return countWith(n, QT_TRANSLATE_N_NOOP("RoutingSettingsRows", "%n программ"), "программа", "программы",
                   "программ");
}

void RoutingSettingsRows::setSubscription(std::optional<QString> subscription) {
  if (subscription == _subscription) return;
  _subscription = std::move(subscription);
  _xrayRoad = false;
  _rebuild();
  if (_subscription && !_subscription->isEmpty()) _checkRoad(*_subscription);
}

QCoro::Task<void> RoutingSettingsRows::_checkRoad(QString subscription) {
  QPointer<RoutingSettingsRows> self(this);
  const std::optional<bool> singbox = co_await VpnService::fullTunnelUsesSingBox(subscription);
  // A newer subscription was handed in meanwhile: its own check decides.
  if (!self || _subscription != subscription) co_return;
  _xrayRoad = singbox == false;
  _rebuild();
}

QCoro::Task<void> RoutingSettingsRows::_loadOfferedModes() {
  QPointer<RoutingSettingsRows> self(this);
  QList<ConnectionMode> offered = co_await VpnService::connectionModes();
  if (!self) co_return;
  _offered = std::move(offered);
  _rebuild();
}

void RoutingSettingsRows::refreshMode() {
  _rebuild();
}

void RoutingSettingsRows::_toggleLeakGuard() {
  const bool on = !_preferences.leakGuard();
  _preferences.setLeakGuard(on);
  logSwitch("leakGuard", on);
  _rebuild();
  emit changed();
}

void RoutingSettingsRows::_toggleDirectRussian() {
  const bool on = !_preferences.directRussian();
  _preferences.setDirectRussian(on);
  logSwitch("directRussian", on);
  _rebuild();
  emit changed();
}

DirectSitesDialog* RoutingSettingsRows::_openSites() {
  auto* dialog = new DirectSitesDialog(_sites, _owner);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &DirectSitesDialog::listChanged, this, [this](const DirectDomainList& list) {
    _sites = list;
    _preferences.setDirectDomains(list);
    DiagnosticLog::add(QStringLiteral("settings.directSites: %1").arg(list.size()));
    _rebuild();
    emit changed();
  });
  dialog->open();
  return dialog;
}

DirectProgramsDialog* RoutingSettingsRows::_openPrograms() {
  auto* dialog = new DirectProgramsDialog(_programs, _pick, _owner);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &DirectProgramsDialog::listChanged, this, [this](const DirectProgramList& list) {
    _programs = list;
    _preferences.setDirectPrograms(list);
    DiagnosticLog::add(QStringLiteral("settings.directPrograms: %1").arg(list.size()));
    _rebuild();
    emit changed();
  });
  dialog->open();
  return dialog;
}

void RoutingSettingsRows::_rebuild() {
  const bool tunnel = ConnectionModes::effective(_desktop.connectionMode(), _offered) == ConnectionMode::tun;
  _leakGuard->setTrailing(SettingsTileTrailing::toggle(_preferences.leakGuard()));
  _directRussian->setTrailing(SettingsTileTrailing::toggle(_preferences.directRussian()));
  _directSites->setSubtitle(sitesCount(_sites.size()));
  _directPrograms->setSubtitle(_xrayRoad ? translated(kXrayRoadNote) : programsCount(_programs.size()));
  for (SettingsTile* tile : {_leakGuard, _directRussian, _directSites}) setActive(tile, tunnel);
  setActive(_directPrograms, tunnel && !_xrayRoad);
  _proxyModeNote->setVisible(!tunnel);
}

}  // namespace vesk
