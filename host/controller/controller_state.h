#pragma once

// The controller's one process-wide record: everything it must remember between channel calls.
// Read and written only on the window thread; it owns every handle it holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/controller/system_api.h"

namespace vesk::controller {

struct ControllerState {
  // The registered channel object; storing a new one deletes the one held before.
  std::shared_ptr<void> vpnChannel;

  Handle singboxProcess = kNoHandle;
  Handle xrayProcess = kNoHandle;
  Handle tun2socksProcess = kNoHandle;
  Handle singboxLog = kNoHandle;

  std::wstring tunAlias;
  std::wstring physicalAlias;
  std::wstring gatewayIp;
  std::vector<std::wstring> bypassIps;
  bool bypassRoutesAdded = false;
  bool defaultRouteAdded = false;
  bool defaultRouteViaApi = false;
  ForwardRow savedDefaultRoute;

  bool proxyApplied = false;
  bool proxySaved = false;
  std::uint32_t savedProxyEnable = 0;
  std::wstring savedProxyServer;
  std::wstring savedProxyOverride;
  std::uint32_t savedAutoDetect = 0;

  std::string lastFailureCode;
  std::string lastFailureDetail;

  // A "startVpn" is under way (its waits may answer further calls nested).
  bool startRunning = false;

  // True when no core, output file, route bookkeeping or proxy flag is held: what StopAll leaves.
  bool IsIdle() const;
};

}  // namespace vesk::controller
