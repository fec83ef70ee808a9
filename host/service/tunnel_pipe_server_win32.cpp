/*
 * Accepts pipe clients one at a time on a single thread. Listen makes the first instance on the
 * caller's thread, so a failure is reported at once, and passes it to AcceptLoop. The loop waits
 * for a client, checks its program, hands the connection on or closes it, then makes the next
 * instance. Stop sets one event that the loop's waits watch, and joins the thread.
 */
#include "host/service/tunnel_pipe_server_win32.h"

#include <sddl.h>

#include <cstdio>

namespace vesk::service {

namespace {

// SYSTEM and Administrators: everything; interactive users: read and write (the window runs as one).
// Nobody else, and no network logon (the pipe also rejects remote clients).
constexpr wchar_t kPipeSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)(D;;GA;;;NU)";
constexpr DWORD kPipeBufferBytes = 64 * 1024;
constexpr DWORD kInstanceRetryMs = 1000;

}  // namespace

TunnelPipeServer::TunnelPipeServer(std::wstring pipeName, std::wstring expectedClientImage)
    : pipeName_(std::move(pipeName)),
      expectedClientImage_(std::move(expectedClientImage)),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

TunnelPipeServer::~TunnelPipeServer() {
  Stop();
  if (stop_) CloseHandle(stop_);
}

HANDLE TunnelPipeServer::CreateInstance(bool first) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  // With the first-instance flag creation fails if the name already exists; later instances leave
  // it out because accepted connections may still hold the name open.
  const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe = CreateNamedPipeW(pipeName_.c_str(), openMode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, &attributes);
  // LocalFree may change the last error, which a caller of Listen reads after a failure.
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return pipe;
}

bool TunnelPipeServer::Listen(ConnectionHandler onConnection) {
  HANDLE first = CreateInstance(true);
  if (first == INVALID_HANDLE_VALUE) return false;
  listener_ = std::thread([this, first, onConnection = std::move(onConnection)] { AcceptLoop(first, onConnection); });
  return true;
}

void TunnelPipeServer::AcceptLoop(HANDLE pipe, ConnectionHandler onConnection) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (pipe != INVALID_HANDLE_VALUE) {
    ResetEvent(overlapped.hEvent);
    bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
    DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    // A client that connects between CreateNamedPipeW and ConnectNamedPipe is reported as an
    // error, though the pipe is ready for use.
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (error == ERROR_IO_PENDING) {
      const HANDLE events[] = {overlapped.hEvent, stop_};
      DWORD ignored = 0;
      // When both events are set the lower index wins: the client is still served, and the check
      // of stop_ at the end of the round ends the loop.
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        // The system may write to overlapped, a local of this function, until the cancelled call
        // has finished, so this waits before the pipe is closed and the loop left.
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        CloseHandle(pipe);
        break;
      }
      connected = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != FALSE;
    }
    if (!connected) {
      CloseHandle(pipe);
    } else if (!PeerImageIs(pipe, PipePeer::kClient, expectedClientImage_)) {
      std::fprintf(stderr, "veskvpn_service: a client that is not the installed program was refused\n");
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    } else {
      onConnection(std::make_unique<PipeConnection>(pipe));
    }
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) break;
    // A next instance that cannot be made now (no memory, too many handles) is tried again shortly: the
    // service must not stop listening for good.
    while ((pipe = CreateInstance(false)) == INVALID_HANDLE_VALUE) {
      // Leaving here keeps pipe at INVALID_HANDLE_VALUE, which ends the outer loop as well.
      if (WaitForSingleObject(stop_, kInstanceRetryMs) == WAIT_OBJECT_0) break;
    }
  }
  CloseHandle(overlapped.hEvent);
}

// A repeated call does nothing more, as the thread is no longer joinable. It must not come from
// the connection handler, which runs on the thread being joined.
void TunnelPipeServer::Stop() {
  if (stop_) SetEvent(stop_);
  if (listener_.joinable()) listener_.join();
}

}  // namespace vesk::service
