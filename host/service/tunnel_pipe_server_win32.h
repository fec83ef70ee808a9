#pragma once

// The service's end of \\.\pipe\VeskVPN.Tunnel: one listening thread that creates the pipe's instances
// (the first as first instance, so that nobody else can already own the name), takes local clients only,
// and lets a connection through only when the client process is the installed program.

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/service/pipe_connection_win32.h"

namespace vesk::service {

inline constexpr wchar_t kTunnelPipeName[] = L"\\\\.\\pipe\\VeskVPN.Tunnel";
// The only program that may speak to the service: the window of the same installation.
inline constexpr wchar_t kClientImageName[] = L"veskvpn_app.exe";

class TunnelPipeServer {
 public:
  // A checked connection, handed over on the listening thread.
  using ConnectionHandler = std::function<void(std::unique_ptr<PipeConnection>)>;

  // expectedClientImage: the full path of the program allowed to connect.
  TunnelPipeServer(std::wstring pipeName, std::wstring expectedClientImage);
  ~TunnelPipeServer();

  // False when the first instance cannot be created (the name is taken, or no rights); why is in GetLastError.
  bool Listen(ConnectionHandler onConnection);
  void Stop();

 private:
  HANDLE CreateInstance(bool first);
  void AcceptLoop(HANDLE first, ConnectionHandler onConnection);

  std::wstring pipeName_;
  std::wstring expectedClientImage_;
  HANDLE stop_;
  std::thread listener_;
};

}  // namespace vesk::service
