// The home dashboard in the main shell: connected with live counters, idle, connecting, an error with an
// expired subscription, and a device without a subscription.
#include <QDateTime>
#include <memory>

#include "app/screens/home_dashboard_tab.h"
#include "app/screens/main_shell.h"
#include "app/services/vpn_service.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

constexpr char kLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?security=reality#node";

// Answers the counter poll with fixed figures, as the host would with the tunnel up.
class CountingHost {
 public:
  CountingHost() {
    _channel.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
      result->Success(EncodableMap{{"rxBytes", std::int64_t{734003200}},
                                   {"txBytes", std::int64_t{48758374}},
                                   {"rxPackets", std::int64_t{612345}},
                                   {"txPackets", std::int64_t{84210}}});
    });
    VpnService::setMessenger(&_messenger);
  }
  ~CountingHost() { VpnService::setMessenger(nullptr); }

 private:
  QueuedMessenger _messenger;
  MethodChannel _channel{&_messenger, VpnService::kChannelName};
};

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
  return in;
}

std::unique_ptr<QWidget> inShell(HomeDashboardTab::Inputs in) {
  MainShell::Inputs shell;
  shell.selectedIndex = 0;
  shell.homeTab = [in] { return new HomeDashboardTab(in); };
  shell.settingsTab = [] { return new QWidget; };
  return std::make_unique<MainShell>(shell);
}

bool render(const QString& out, const QString& suffix, QSize size) {
  bool ok = true;
  {
    CountingHost host;
    auto in = base();
    in.connected = true;
    in.currentSubscription = expiringInDays(12);
    ok &= save(inShell(in).get(), out, QStringLiteral("dashboard_connected") + suffix, size);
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
    in.error = QStringLiteral("Не удалось запустить sing-box. Запустите VeskVPN от имени администратора.");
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
