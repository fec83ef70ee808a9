#pragma once

#include <QtGlobal>

namespace vesk {

// The outside programs and the driver library that lie in `bin` beside the host program.
struct ProxyCores {
  static constexpr char kBinFolder[] = "bin";
#ifdef Q_OS_WIN
  static constexpr char kSingBoxFile[] = "sing-box.exe";
  static constexpr char kXrayFile[] = "xray.exe";
  static constexpr char kTun2socksFile[] = "tun2socks.exe";
#else
  static constexpr char kSingBoxFile[] = "sing-box";
  static constexpr char kXrayFile[] = "xray";
  static constexpr char kTun2socksFile[] = "tun2socks";
#endif
  static constexpr char kWintunFile[] = "wintun.dll";
  // Alias of the adapter either path creates.
  static constexpr char kTunnelAdapterName[] = "VeskVPN";
};

}  // namespace vesk
