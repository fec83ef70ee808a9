#include "host/vpn_channel_registration.h"

#include <QTimer>

#include <memory>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "host/controller/core_watch.h"
#include "host/controller/vpn_channel.h"

#ifdef _WIN32
#include <QCoreApplication>

#include "host/controller/protected_folder.h"
#include "host/forwarded_vpn_channel.h"
#include "host/tunnel_service_link_win32.h"
#endif
#ifdef __linux__
#include "host/linux/process_proxy_controller.h"
#include "host/linux/proxy_controller.h"
#endif

namespace vesk {
namespace {

// How often the controller looks for a core that ended while connected.
constexpr int kCoreWatchMs = 1000;

// The channel and the timer that watches the cores, kept together in the record.
struct WatchedChannel {
  std::shared_ptr<MethodChannel> channel;
  std::unique_ptr<QTimer> coreWatch;
};

// The channel object, stored in the record; storing a new one deletes the earlier one.
std::shared_ptr<MethodChannel> NewVpnChannel(Engine* engine, controller::ControllerState& state) {
  if (engine == nullptr || engine->messenger() == nullptr) return nullptr;
  auto channel = std::make_shared<MethodChannel>(engine->messenger(), controller::kVpnChannelName);
  state.vpnChannel = channel;
  return channel;
}

}  // namespace

void RegisterVpnChannel(Engine* engine) {
#ifdef _WIN32
  const QString programFolder = QCoreApplication::applicationDirPath();
  if (host::UsesTunnelService(programFolder)) {
    const auto channel = NewVpnChannel(engine, controller::ProcessControllerState());
    if (!channel) return;
    auto forwarded =
        std::make_shared<host::ForwardedVpnChannel>(std::make_unique<host::TunnelServiceLinkWin32>(programFolder));
    channel->setMethodCallHandler([forwarded](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      forwarded->handleCall(call, std::move(result));
    });
    // The channel and the pipe to the service, kept together in the record.
    controller::ProcessControllerState().vpnChannel =
        std::make_shared<std::pair<std::shared_ptr<MethodChannel>, std::shared_ptr<host::ForwardedVpnChannel>>>(
            channel, forwarded);
    return;
  }
  // The in-process controller keeps its journal and documents in its protected folder under ProgramData.
  controller::ControllerState& state = controller::ProcessControllerState();
  if (state.protectedFolder.empty()) state.protectedFolder = controller::InProcessControllerFolder(controller::ProcessSystemApi());
  RegisterVpnChannel(engine, state, controller::ProcessSystemApi());
#elif defined(__linux__)
  const auto channel = NewVpnChannel(engine, controller::ProcessControllerState());
  if (!channel) return;
  // Proxy mode; the controller watches its core itself.
  linux_host::ProxyController& proxyController = linux_host::ProcessProxyController();
  channel->setMethodCallHandler([&proxyController](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    proxyController.handleCall(call, std::move(result));
  });
#else
  const auto channel = NewVpnChannel(engine, controller::ProcessControllerState());
  if (!channel) return;
  channel->setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    controller::HandleVpnCallWithoutTunnel(call, std::move(result));
  });
#endif
}

void RegisterVpnChannel(Engine* engine, controller::ControllerState& state, controller::SystemApi& api) {
  const auto channel = NewVpnChannel(engine, state);
  if (!channel) return;
  channel->setMethodCallHandler([&state, &api](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    controller::HandleVpnCall(state, api, call, std::move(result));
  });
  // A core that ends while connected is noticed even when nobody reads the counters.
  auto watched = std::make_shared<WatchedChannel>();
  watched->channel = channel;
  watched->coreWatch = std::make_unique<QTimer>();
  watched->coreWatch->setInterval(kCoreWatchMs);
  QObject::connect(watched->coreWatch.get(), &QTimer::timeout, [&state, &api] { controller::WatchCores(state, api); });
  watched->coreWatch->start();
  state.vpnChannel = watched;
}

}  // namespace vesk
