/*
 * Carries framed messages over one overlapped pipe handle. A reader thread feeds chunks to a
 * FrameReader and passes on each whole message, while Send encodes and writes on the caller's
 * thread. The two sides share the closed_ flag; Close also sets the stop_ event, which wakes a
 * waiting read. The destructor ends and joins the reader before it closes the handles.
 */
#include "host/service/pipe_connection_win32.h"

#include "host/controller/channel_frame.h"

namespace vesk::service {

namespace {

constexpr DWORD kReadChunk = 64 * 1024;

// Waits for an overlapped operation or the stop event; false when it did not complete with success.
bool Finish(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD timeoutMs, DWORD& transferred) {
  const HANDLE events[] = {overlapped.hEvent, stop};
  // If both events are set, the lower index wins, so a finished operation is preferred to the stop
  // request. Without a stop event only the first handle is waited for.
  const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeoutMs);
  if (woke != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    // Cancelling only asks. The system may still write to the OVERLAPPED and the buffer, so this
    // blocks until the operation is over and the caller may release them.
    GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) != FALSE;
}

}  // namespace

bool PeerImageIs(HANDLE pipe, PipePeer peer, const std::wstring& expectedImage) {
  ULONG processId = 0;
  const BOOL known = peer == PipePeer::kClient ? GetNamedPipeClientProcessId(pipe, &processId)
                                              : GetNamedPipeServerProcessId(pipe, &processId);
  if (!known || processId == 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return false;
  std::wstring image(32768, L'\0');
  DWORD size = DWORD(image.size());
  const bool named = QueryFullProcessImageNameW(process, 0, image.data(), &size) != FALSE;
  CloseHandle(process);
  if (!named) return false;
  // The returned size leaves out the terminator. Without the trim, the comparison would take in
  // the padding nulls and fail.
  image.resize(size);
  return CompareStringOrdinal(image.c_str(), int(image.size()), expectedImage.c_str(), int(expectedImage.size()),
                              TRUE) == CSTR_EQUAL;
}

// Manual reset: once Close has set the event it stays set, so a read started just afterwards is
// woken as well.
PipeConnection::PipeConnection(HANDLE pipe) : pipe_(pipe), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeConnection::~PipeConnection() {
  Close();
  // The reader uses both handles until it ends, so the join has to come before they are closed. A
  // thread cannot join itself, so the object must not be destroyed from a handler.
  if (reader_.joinable()) reader_.join();
  CloseHandle(pipe_);
  if (stop_) CloseHandle(stop_);
}

void PipeConnection::Start(MessageHandler onMessage, ClosedHandler onClosed) {
  // Call once: assigning over a thread that is still joinable terminates the program.
  reader_ = std::thread([this, onMessage = std::move(onMessage), onClosed = std::move(onClosed)]() mutable {
    ReadLoop(std::move(onMessage), std::move(onClosed));
  });
}

void PipeConnection::ReadLoop(MessageHandler onMessage, ClosedHandler onClosed) {
  controller::FrameReader frames;
  std::vector<std::uint8_t> buffer(kReadChunk);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool broken = false;
  while (!closed_.load()) {
    ResetEvent(overlapped.hEvent);
    DWORD read = 0;
    BOOL done = ReadFile(pipe_, buffer.data(), kReadChunk, nullptr, &overlapped);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    // ERROR_MORE_DATA means that a message-mode pipe filled the buffer; those bytes are valid and
    // the rest comes with the next read.
    if (!done && error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) break;
    if (!Finish(pipe_, overlapped, stop_, INFINITE, read) && GetLastError() != ERROR_MORE_DATA) break;
    if (read == 0) continue;
    frames.Append(std::span<const std::uint8_t>(buffer.data(), read));
    // A read can hold several frames or part of one. With one and a half, onMessage runs once and
    // the half waits in frames for the next chunk.
    std::vector<std::uint8_t> message;
    controller::FrameReader::Status status;
    while ((status = frames.Next(message)) == controller::FrameReader::Status::kFrame) onMessage(std::move(message));
    if (status == controller::FrameReader::Status::kBroken) {
      broken = true;
      break;
    }
  }
  if (frames.HasPartialFrame()) broken = true;
  CloseHandle(overlapped.hEvent);
  // Set before onClosed runs, so a Send that starts from then on is refused.
  closed_.store(true);
  // The peer learns of the end at once, also when the handle outlives this thread for a while.
  DisconnectNamedPipe(pipe_);
  onClosed(broken);
}

bool PipeConnection::Send(std::span<const std::uint8_t> message, DWORD timeoutMs) {
  // A refused message leaves the connection open; only a failed write closes it.
  if (closed_.load() || message.empty() || message.size() > controller::kMaxFrameBytes) return false;
  const std::vector<std::uint8_t> frame = controller::EncodeFrame(message);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD written = 0;
  bool sent = WriteFile(pipe_, frame.data(), DWORD(frame.size()), nullptr, &overlapped) != FALSE;
  // No stop event is passed: the timeout bounds the wait, and Close ends it earlier by cancelling
  // the write.
  if (!sent && GetLastError() == ERROR_IO_PENDING) sent = Finish(pipe_, overlapped, nullptr, timeoutMs, written);
  else if (sent) GetOverlappedResult(pipe_, &overlapped, &written, TRUE);
  CloseHandle(overlapped.hEvent);
  sent = sent && written == frame.size();
  // A partly written frame would leave the peer reading the next one from the wrong place, so the
  // connection cannot go on.
  if (!sent) Close();
  return sent;
}

void PipeConnection::Close() {
  closed_.store(true);
  if (stop_) SetEvent(stop_);
  // A null OVERLAPPED cancels this process's pending operations on the handle from whichever
  // thread, a Send in progress included.
  CancelIoEx(pipe_, nullptr);
}

}  // namespace vesk::service
