#pragma once

// The window's end of the tunnel service's pipe: opened as the signed-in user with identification-only
// quality of service (a squatting server cannot act as the user), and used only when the server is the
// veskvpn_service.exe of this installation.

#include <QObject>
#include <QString>

#include <memory>

#include "host/forwarded_vpn_channel.h"

namespace vesk::service {
class PipeConnection;
}

namespace vesk::host {

class TunnelServiceLinkWin32 : public TunnelServiceLink {
 public:
  // programFolder: the folder of veskvpn_app.exe, where the service's program must be too.
  explicit TunnelServiceLinkWin32(QString programFolder);
  ~TunnelServiceLinkWin32() override;

  bool connect() override;
  bool send(const std::vector<std::uint8_t>& message) override;

 private:
  void dropConnection();

  QString programFolder_;
  std::unique_ptr<service::PipeConnection> connection_;
  // Queued deliveries from the reader thread die with the connection they came from.
  std::unique_ptr<QObject> deliveries_;
  // The reader has ended (the service closed the pipe, or went away).
  bool closed_ = false;
};

// Which road the tunnel channel takes: the service's pipe when this process is not elevated and the
// installation has the service; the in-process controller when elevated, or in a portable folder without
// the service. VESKVPN_TUNNEL_ROAD=service or in-process decides instead (tests, support).
bool UsesTunnelService(const QString& programFolder);

}  // namespace vesk::host
