/*
 * Carries messages between the window and the tunnel service over a named pipe. connect() opens
 * the pipe, checks which program serves it and starts a PipeConnection, whose callbacks are queued
 * on to onMessage and onClosed. send() fails before a successful connect() and again once the
 * close has been delivered; the next connect() then opens afresh.
 */
#include "host/tunnel_service_link_win32.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "host/service/pipe_connection_win32.h"
#include "host/service/tunnel_pipe_server_win32.h"

namespace vesk::host {

namespace {

constexpr DWORD kBusyWaitMs = 2000;
constexpr DWORD kSendLimitMs = 5000;
constexpr char kServiceImage[] = "veskvpn_service.exe";

std::wstring NativePath(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

// A token that cannot be opened or queried counts as not elevated, so UsesTunnelService may still
// pick the service.
bool ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) != FALSE;
  CloseHandle(token);
  return known && elevation.TokenIsElevated != 0;
}

}  // namespace

TunnelServiceLinkWin32::TunnelServiceLinkWin32(QString programFolder) : programFolder_(std::move(programFolder)) {}

TunnelServiceLinkWin32::~TunnelServiceLinkWin32() { dropConnection(); }

void TunnelServiceLinkWin32::dropConnection() {
  deliveries_.reset();
  connection_.reset();
}

bool TunnelServiceLinkWin32::connect() {
  if (connection_ && !closed_) return true;
  // A connection whose reader has ended is let go here, outside any of its deliveries.
  dropConnection();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // Only a busy pipe earns a second open, whether or not the wait found a free instance; any other
  // error ends the loop at once.
  for (int attempt = 0; attempt < 2 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileW(service::kTunnelPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(service::kTunnelPipeName, kBusyWaitMs);
    else if (pipe == INVALID_HANDLE_VALUE) break;
  }
  if (pipe == INVALID_HANDLE_VALUE) return false;
  // With the folder "C:/Vesk" this gives "C:\Vesk\veskvpn_service.exe".
  const std::wstring expected = NativePath(QDir(programFolder_).filePath(QLatin1String(kServiceImage)));
  if (!service::PeerImageIs(pipe, service::PipePeer::kServer, expected)) {
    std::fprintf(stderr, "veskvpn_app: the tunnel pipe is not served by this installation's service; not used\n");
    CloseHandle(pipe);
    return false;
  }
  connection_ = std::make_unique<service::PipeConnection>(pipe);
  closed_ = false;
  deliveries_ = std::make_unique<QObject>();
  QObject* context = deliveries_.get();
  // Both callbacks only post to `context`, so the handlers run later, from the event loop of the
  // thread that called connect().
  connection_->Start(
      [this, context](std::vector<std::uint8_t> message) {
        QMetaObject::invokeMethod(context, [this, message = std::move(message)]() mutable {
          if (onMessage) onMessage(std::move(message));
        }, Qt::QueuedConnection);
      },
      [this, context](bool) {
        // closed_ changes in the queued call, not when the reader ends, so send() may still try
        // the connection until then.
        QMetaObject::invokeMethod(context, [this] {
          closed_ = true;
          if (onClosed) onClosed();
        }, Qt::QueuedConnection);
      });
  return true;
}

bool TunnelServiceLinkWin32::send(const std::vector<std::uint8_t>& message) {
  return connection_ && !closed_ && connection_->Send(message, kSendLimitMs);
}

bool UsesTunnelService(const QString& programFolder) {
  // Compared exactly: unset or any other value falls through to the check below, while "service"
  // wins even without the program file.
  const QByteArray road = qgetenv("VESKVPN_TUNNEL_ROAD");
  if (road == "service") return true;
  if (road == "in-process") return false;
  return !ProcessIsElevated() && QFileInfo::exists(QDir(programFolder).filePath(QLatin1String(kServiceImage)));
}

}  // namespace vesk::host
