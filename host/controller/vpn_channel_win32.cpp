// The dispatcher over the process-wide record and the real system layer (Windows only).

#include "host/controller/system_api_win32.h"
#include "host/controller/vpn_channel.h"

namespace vesk::controller {

SystemApi& ProcessSystemApi() {
  static Win32SystemApi api;
  return api;
}

void HandleVpnCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  HandleVpnCall(ProcessControllerState(), ProcessSystemApi(), call, std::move(result));
}

}  // namespace vesk::controller
