#pragma once

// One end of the tunnel pipe, either side: whole frames in (channel_frame.h) on a reader thread of its own,
// frames out from the caller's thread. The handle must have been opened for overlapped I/O, so that the
// reader's pending read never holds up a write.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vesk::service {

enum class PipePeer { kClient, kServer };

// Whether the process at the far end of a connected pipe runs expectedImage (full path, compared without
// regard to case): the service checks its client, the window checks that it reached the service.
bool PeerImageIs(HANDLE pipe, PipePeer peer, const std::wstring& expectedImage);

class PipeConnection {
 public:
  // Each whole frame's message, on the reader thread.
  using MessageHandler = std::function<void(std::vector<std::uint8_t> message)>;
  // Once, on the reader thread, when the peer closed, a read failed, Close() ran, or a frame was oversized,
  // undecodable as a frame or cut off (broken = true then).
  using ClosedHandler = std::function<void(bool broken)>;

  // Takes the handle.
  explicit PipeConnection(HANDLE pipe);
  ~PipeConnection();
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  void Start(MessageHandler onMessage, ClosedHandler onClosed);
  // One frame, waited for at most timeoutMs; a peer that does not take it in time is cut off. False when
  // the frame did not go out whole.
  bool Send(std::span<const std::uint8_t> message, DWORD timeoutMs);
  // Ends the reader (its closed handler runs) and the connection; safe to call more than once, from any
  // thread but the reader's own handlers.
  void Close();
  HANDLE handle() const { return pipe_; }

 private:
  void ReadLoop(MessageHandler onMessage, ClosedHandler onClosed);

  HANDLE pipe_;
  HANDLE stop_;
  std::atomic<bool> closed_{false};
  std::thread reader_;
};

}  // namespace vesk::service
