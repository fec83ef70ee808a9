#include "host/single_instance_pipe_win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vesk::host {

namespace {

constexpr DWORD kBufferSize = 512;
constexpr DWORD kRetryPauseMs = 100;
// What the user may do with the pipe: read, write data and read its owner; not create instances of it.
constexpr DWORD kClientRights = FILE_GENERIC_READ | FILE_WRITE_DATA;

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The token's TOKEN_USER, whose SID the buffer holds; empty when it cannot be read.
std::vector<unsigned char> TokenUserOf(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

std::vector<unsigned char> ProcessUser() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const Handle token(raw);
  return TokenUserOf(token.get());
}

PSID SidOf(std::vector<unsigned char>& tokenUser) {
  return tokenUser.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

bool TokenIsElevated(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// Whether the connected client's own token is elevated. Its identification-level token is enough to ask;
// anything that fails counts as not elevated.
bool ClientIsElevated(HANDLE pipe) {
  if (!::ImpersonateNamedPipeClient(pipe)) return false;
  HANDLE raw = nullptr;
  const BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
  ::RevertToSelf();
  if (!opened) return false;
  const Handle token(raw);
  return TokenIsElevated(token.get());
}

// Waits for an overlapped operation that ReadFile, WriteFile or ConnectNamedPipe began (`began` is what it
// returned). False when it failed, `stop` was set or `timeoutMs` passed; the operation is then cancelled and
// over before this returns, so `overlapped` and the buffer may go.
bool Complete(HANDLE pipe, OVERLAPPED& overlapped, BOOL began, HANDLE stop, DWORD timeoutMs, DWORD* bytes) {
  DWORD transferred = 0;
  bool done = false;
  if (began) {
    done = ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
  } else if (::GetLastError() == ERROR_IO_PENDING) {
    const HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD waited = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeoutMs);
    if (waited == WAIT_OBJECT_0) {
      done = ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
    } else {
      ::CancelIoEx(pipe, &overlapped);
      ::GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
    }
  }
  if (bytes) *bytes = transferred;
  return done;
}

DWORD RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? DWORD(left.count()) : 0;
}

// Reads until a '\n' arrived, `limit` bytes were read, the other end closed or the deadline passed.
std::string ReadLine(HANDLE pipe, HANDLE event, HANDLE stop, DWORD limit,
                     std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buffer[kBufferSize];
  while (line.find('\n') == std::string::npos && line.size() < limit) {
    const DWORD remaining = RemainingMs(deadline);
    if (remaining == 0) break;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD read = 0;
    const BOOL began = ::ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped);
    if (!Complete(pipe, overlapped, began, stop, remaining, &read) && read == 0) break;
    line.append(buffer, read);
  }
  return line;
}

bool WriteAll(HANDLE pipe, HANDLE event, HANDLE stop, std::string_view data, DWORD timeoutMs) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD written = 0;
  const BOOL began = ::WriteFile(pipe, data.data(), DWORD(data.size()), nullptr, &overlapped);
  return Complete(pipe, overlapped, began, stop, timeoutMs, &written) && written == data.size();
}

}  // namespace

std::wstring CurrentUserSid() {
  std::vector<unsigned char> user = ProcessUser();
  LPWSTR text = nullptr;
  if (!SidOf(user) || !::ConvertSidToStringSidW(SidOf(user), &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

bool CurrentProcessIsElevated() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const Handle token(raw);
  return TokenIsElevated(token.get());
}

struct InstancePipeServer::State {
  Handle pipe;
  Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Handler handler;
  std::thread thread;

  explicit State(HANDLE created, Handler serve) : pipe(created), handler(std::move(serve)) {}

  void serveClients() {
    for (;;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event.get();
      const BOOL began = ::ConnectNamedPipe(pipe.get(), &overlapped);
      // A client that connected before the call is connected all the same.
      const bool connected = ::GetLastError() == ERROR_PIPE_CONNECTED ||
                             Complete(pipe.get(), overlapped, began, stop.get(), INFINITE, nullptr);
      if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
      if (connected) serveOne();
      ::DisconnectNamedPipe(pipe.get());
      // A pipe that keeps failing to connect is not allowed to spin.
      if (!connected && ::WaitForSingleObject(stop.get(), kRetryPauseMs) == WAIT_OBJECT_0) return;
    }
  }

  void serveOne() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    const std::string received = ReadLine(pipe.get(), event.get(), stop.get(), kRequestLimit, deadline);
    const std::size_t end = received.find('\n');
    if (end == std::string::npos || received.size() > kRequestLimit) return;
    const std::string answer = handler(std::string_view(received).substr(0, end + 1), ClientIsElevated(pipe.get()));
    if (answer.empty() || !WriteAll(pipe.get(), event.get(), stop.get(), answer, kRequestTimeoutMs)) return;
    // Disconnecting throws away what the client has not read yet: the client closes first.
    ReadLine(pipe.get(), event.get(), stop.get(), kRequestLimit,
             std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs));
  }
};

std::unique_ptr<InstancePipeServer> InstancePipeServer::start(const std::wstring& pipeName, Handler handler,
                                                              unsigned long* error) {
  auto fail = [error](DWORD code) -> std::unique_ptr<InstancePipeServer> {
    if (error) *error = code;
    return nullptr;
  };
  std::vector<unsigned char> user = ProcessUser();
  const PSID sid = SidOf(user);
  if (!sid) return fail(::GetLastError());

  // The user alone, as owner (a later start checks it) and in the only entry of the access list.
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  std::vector<unsigned char> aclBuffer(aclSize);
  auto* acl = reinterpret_cast<ACL*>(aclBuffer.data());
  SECURITY_DESCRIPTOR descriptor{};
  if (!::InitializeAcl(acl, aclSize, ACL_REVISION) || !::AddAccessAllowedAce(acl, ACL_REVISION, kClientRights, sid) ||
      !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorOwner(&descriptor, sid, FALSE) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
    return fail(::GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};

  // One instance, created first: while this copy runs nobody else can serve under the name.
  const HANDLE pipe = ::CreateNamedPipeW(
      pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize, kBufferSize, 0,
      &attributes);
  if (pipe == INVALID_HANDLE_VALUE) return fail(::GetLastError());

  auto state = std::make_unique<State>(pipe, std::move(handler));
  if (!state->stop.valid() || !state->event.valid()) return fail(::GetLastError());
  State* serving = state.get();
  state->thread = std::thread([serving] { serving->serveClients(); });
  return std::unique_ptr<InstancePipeServer>(new InstancePipeServer(std::move(state)));
}

InstancePipeServer::InstancePipeServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstancePipeServer::~InstancePipeServer() {
  ::SetEvent(state_->stop.get());
  state_->thread.join();
}

std::optional<std::string> ExchangeOverInstancePipe(const std::wstring& pipeName, std::string_view request,
                                                    unsigned long answerTimeoutMs) {
  auto open = [&pipeName] {
    return ::CreateFileW(pipeName.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  };
  HANDLE opened = open();
  // The first copy is still busy with the start before this one.
  if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PIPE_BUSY &&
      ::WaitNamedPipeW(pipeName.c_str(), answerTimeoutMs)) {
    opened = open();
  }
  const Handle pipe(opened);
  if (!pipe.valid()) return std::nullopt;

  // A pipe of the same name made by another user is not our first copy.
  std::vector<unsigned char> user = ProcessUser();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = ::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &descriptor);
  const bool ours = status == ERROR_SUCCESS && owner && SidOf(user) && ::EqualSid(owner, SidOf(user));
  if (descriptor) ::LocalFree(descriptor);
  if (!ours) return std::nullopt;

  const Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMs);
  if (!WriteAll(pipe.get(), event.get(), nullptr, request, answerTimeoutMs)) return std::string();
  std::string answer = ReadLine(pipe.get(), event.get(), nullptr, kBufferSize, deadline);
  if (const std::size_t end = answer.find('\n'); end != std::string::npos) answer.resize(end + 1);
  return answer;
}

}  // namespace vesk::host
