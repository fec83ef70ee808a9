// The dispatcher over the process-wide record and the real system layer (Windows only).

#include "host/controller/protected_folder.h"
#include "host/controller/system_api_win32.h"
#include "host/controller/vpn_channel.h"

namespace vesk::controller {

SystemApi& ProcessSystemApi() {
  static Win32SystemApi api;
  return api;
}

void HandleVpnCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  ControllerState& state = ProcessControllerState();
  // The window's own controller, set up at its first call. Without administrator rights the folder cannot
  // be made protected, and rights do not come later: no journal, so no change to the machine.
  static const bool folderSet = [&] {
    if (state.protectedFolder.empty()) state.protectedFolder = InProcessControllerFolder(ProcessSystemApi());
    return true;
  }();
  (void)folderSet;
  HandleVpnCall(state, ProcessSystemApi(), call, std::move(result));
}

}  // namespace vesk::controller
