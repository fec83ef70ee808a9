#pragma once

// The Windows channel between two copies of the program: a named pipe that only the signed-in user can
// open, created as the name's first and only instance (a program that took the name before is noticed, not
// joined), refusing remote clients, and opened by a later start for identification only (the copy that
// answers learns who asks but cannot act as them). Plain C++ without Qt: it cross-builds with mingw-w64 and
// runs under Wine.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::host {

// The process token's user as "S-1-5-21-..."; empty when it cannot be read.
std::wstring CurrentUserSid();

// Whether the process token is elevated (TokenElevation): started as administrator with UAC on.
bool CurrentProcessIsElevated();

// Serves one client at a time on its own thread: reads one request line (at most kRequestLimit bytes, within
// kRequestTimeoutMs), asks the handler, writes its answer and waits, as long again at most, for the client to
// close before taking the next one.
class InstancePipeServer {
 public:
  static constexpr unsigned long kRequestLimit = 64;
  static constexpr unsigned long kRequestTimeoutMs = 2000;

  // Gets the request line with its '\n' and whether the client's token is elevated; returns the answer,
  // or an empty string to drop the client. Runs on the server's thread.
  using Handler = std::function<std::string(std::string_view request, bool clientElevated)>;

  // Creates `pipeName` (\\.\pipe\...) for the current user's SID alone and starts serving. Null when the
  // name exists already or cannot be created; `error` then holds the system's error code.
  static std::unique_ptr<InstancePipeServer> start(const std::wstring& pipeName, Handler handler,
                                                   unsigned long* error = nullptr);
  // Stops serving (a client being served is dropped) and closes the pipe.
  ~InstancePipeServer();

  InstancePipeServer(const InstancePipeServer&) = delete;
  InstancePipeServer& operator=(const InstancePipeServer&) = delete;

 private:
  struct State;
  explicit InstancePipeServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Opens `pipeName` as a client for identification only, checks that the current user owns the pipe, sends
// `request` and returns what came back up to and with the first '\n' (less when the server closed or did
// not finish within `answerTimeoutMs`; possibly empty). Nothing when the pipe is not there, is busy serving
// another start, or belongs to someone else.
std::optional<std::string> ExchangeOverInstancePipe(const std::wstring& pipeName, std::string_view request,
                                                    unsigned long answerTimeoutMs);

}  // namespace vesk::host
