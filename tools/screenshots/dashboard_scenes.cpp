// The home dashboard in the main shell: connected with live counters, connected in proxy mode (the address
// to copy, and the desktop setting left alone), idle, connecting, an error with an expired subscription,
// and a device without a subscription.
#include <QCoreApplication>
#include <QDateTime>
#include <memory>

#include "app/screens/home_dashboard_tab.h"
#include "app/screens/main_shell.h"
#include "app/services/vpn_traffic_stats.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

constexpr char kLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?security=reality#node";

// The figures the connection's monitor hands the tab while the tunnel is up.
constexpr VpnTrafficStats kLiveCounters{734003200, 48758374, 612345, 84210};

// The core's byte totals in proxy mode: no packets.
constexpr VpnTrafficStats kProxyCounters{52428800, 3145728, 0, 0};

nlohmann::json expiringInDays(int days) {
  return {{"plan", "30d"},
          {"isActive", days >= 0},
          {"expiresAt", QDateTime::currentDateTimeUtc().addSecs(qint64(days) * 86400 + 3600).toString(Qt::ISODate).toStdString()}};
}

HomeDashboardTab::Inputs base() {
  HomeDashboardTab::Inputs in;
  in.config = QString::fromLatin1(kLink);
  in.currentSubscription = expiringInDays(21);
  in.onConnect = [] {};
  in.onDisconnect = [] {};
  in.onRefresh = [] {};
  in.onCancel = [] {};
  return in;
}

std::unique_ptr<QWidget> inShell(HomeDashboardTab::Inputs in) {
  MainShell::Inputs shell;
  shell.selectedIndex = 0;
  shell.homeTab = [in] {
    auto* tab = new HomeDashboardTab(in);
    if (in.connected) tab->setStats(in.proxyAddress.isEmpty() ? kLiveCounters : kProxyCounters);
    return tab;
  };
  shell.settingsTab = [] { return new QWidget; };
  return std::make_unique<MainShell>(shell);
}

bool render(const QString& out, const QString& suffix, QSize size) {
  bool ok = true;
  {
    auto in = base();
    in.connected = true;
    in.currentSubscription = expiringInDays(12);
    ok &= save(inShell(in).get(), out, QStringLiteral("dashboard_connected") + suffix, size);
  }
  {
    auto in = base();
    in.connected = true;
    in.proxyAddress = QStringLiteral("127.0.0.1:40537");
    ok &= save(inShell(in).get(), out, QStringLiteral("dashboard_proxy") + suffix, size);
  }
  ok &= save(inShell(base()).get(), out, QStringLiteral("dashboard_idle") + suffix, size);
  {
    auto in = base();
    in.connecting = true;
    ok &= save(inShell(in).get(), out, QStringLiteral("dashboard_connecting") + suffix, size);
  }
  {
    auto in = base();
    in.currentSubscription = expiringInDays(-3);
    // A start error as the service words it, in the interface's language.
    in.error = QCoreApplication::translate(
        "VpnService", "Не удалось запустить sing-box. Запуск от имени администратора; проверьте конфиг и wintun.dll в bin.");
    ok &= save(inShell(in).get(), out, QStringLiteral("dashboard_error") + suffix, size);
  }
  {
    auto in = base();
    in.config.reset();
    in.currentSubscription.reset();
    ok &= save(inShell(in).get(), out, QStringLiteral("dashboard_no_subscription") + suffix, size);
  }
  return ok;
}

const bool registered = registerScenes("dashboard", render);

}  // namespace
}  // namespace vesk::shots
