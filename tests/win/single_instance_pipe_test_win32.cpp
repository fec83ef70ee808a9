// The single-copy pipe against the real (Wine) system: the first copy's pipe keeps its name, a later start
// is answered and is seen only at identification level, and a pipe of the same name that someone else
// made is not taken for the first copy.
#include "host/single_instance_pipe_win32.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::host {
namespace {

// Wine 8 does not refuse a second server for FILE_FLAG_FIRST_PIPE_INSTANCE and hands the server an
// impersonation-level token whatever quality of service the client asked for.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::wstring UniquePipeName() {
  static std::atomic<int> counter{0};
  return L"\\\\.\\pipe\\VeskVPN.Test." + std::to_wstring(::GetCurrentProcessId()) + L"." +
         std::to_wstring(counter++);
}

// What the handler saw, answering every request with `answer`.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<bool> elevated;
  std::string answer = "ok\n";

  InstancePipeServer::Handler handler() {
    return [this](std::string_view request, bool clientElevated) {
      std::lock_guard lock(mutex);
      requests.emplace_back(request);
      elevated.push_back(clientElevated);
      return answer;
    };
  }
};

TEST(InstancePipeTest, NamesComeFromTheUsersSid) {
  const std::wstring sid = CurrentUserSid();
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(sid.rfind(L"S-1-", 0), 0u);
  PSID parsed = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(sid.c_str(), &parsed));
  ::LocalFree(parsed);
}

TEST(InstancePipeTest, TheFirstCopyAnswersOneRequestLineAfterAnother) {
  const std::wstring name = UniquePipeName();
  Recorder recorder;
  const auto server = InstancePipeServer::start(name, recorder.handler());
  ASSERT_TRUE(server);

  // One connection per request; the server takes the next once the previous asker closed.
  EXPECT_EQ(ExchangeOverInstancePipe(name, "activate\n", 5000), std::optional<std::string>("ok\n"));
  EXPECT_EQ(ExchangeOverInstancePipe(name, "yield\n", 5000), std::optional<std::string>("ok\n"));
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.requests, (std::vector<std::string>{"activate\n", "yield\n"}));
  // The asker's token, seen through the pipe, is this process's own.
  EXPECT_EQ(recorder.elevated, (std::vector<bool>{CurrentProcessIsElevated(), CurrentProcessIsElevated()}));
}

TEST(InstancePipeTest, AnEmptyAnswerDropsTheAskerWithoutAReply) {
  const std::wstring name = UniquePipeName();
  Recorder recorder;
  recorder.answer.clear();
  const auto server = InstancePipeServer::start(name, recorder.handler());
  ASSERT_TRUE(server);
  EXPECT_EQ(ExchangeOverInstancePipe(name, "status\n", 5000), std::optional<std::string>(""));
}

TEST(InstancePipeTest, RequestsThatAreNotOneShortLineNeverReachTheHandler) {
  const std::wstring name = UniquePipeName();
  Recorder recorder;
  const auto server = InstancePipeServer::start(name, recorder.handler());
  ASSERT_TRUE(server);
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"longer than the limit", std::string(InstancePipeServer::kRequestLimit + 10, 'a') + "\n"},
      {"no end of line (the server's time-out ends it)", "activate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExchangeOverInstancePipe(name, c.request, InstancePipeServer::kRequestTimeoutMs * 3),
              std::optional<std::string>(""));
  }
  std::lock_guard lock(recorder.mutex);
  EXPECT_TRUE(recorder.requests.empty());
}

TEST(InstancePipeTest, WhileTheFirstCopyServesNoOtherServerGetsTheName) {
  const std::wstring name = UniquePipeName();
  Recorder recorder;
  auto first = InstancePipeServer::start(name, recorder.handler());
  ASSERT_TRUE(first);

  unsigned long error = 0;
  EXPECT_FALSE(InstancePipeServer::start(name, recorder.handler(), &error));
  EXPECT_NE(error, 0ul);
  // Not as a further instance either.
  const HANDLE second = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                           512, 512, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  if (second != INVALID_HANDLE_VALUE) ::CloseHandle(second);

  // The name is free again once the first copy stopped.
  first.reset();
  EXPECT_TRUE(InstancePipeServer::start(name, recorder.handler()));
}

TEST(InstancePipeTest, AServerThatTookTheNameFirstKeepsTheFirstCopyOut) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  const std::wstring name = UniquePipeName();
  const HANDLE squatter = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                             PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  Recorder recorder;
  EXPECT_FALSE(InstancePipeServer::start(name, recorder.handler()));
  ::CloseHandle(squatter);
}

// A pipe whose owner is not the user (here the Administrators group, which this user may name as owner):
// a later start must not talk to it.
TEST(InstancePipeTest, APipeOwnedBySomeoneElseIsNotTheFirstCopy) {
  const std::wstring name = UniquePipeName();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1,
                                                                    &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE squatter = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                             PIPE_UNLIMITED_INSTANCES, 512, 512, 0, &attributes);
  ::LocalFree(descriptor);
  if (squatter == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this user cannot name Administrators as owner";
  std::atomic<bool> connected{false};
  std::thread accept([&] {
    connected = ::ConnectNamedPipe(squatter, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
  });
  EXPECT_EQ(ExchangeOverInstancePipe(name, "activate\n", 2000), std::nullopt);
  // Unblock the accept if the client never connected.
  const HANDLE unblock = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  accept.join();
  if (unblock != INVALID_HANDLE_VALUE) ::CloseHandle(unblock);
  ::CloseHandle(squatter);
}

TEST(InstancePipeTest, NoPipeMeansNoFirstCopy) {
  EXPECT_EQ(ExchangeOverInstancePipe(UniquePipeName(), "activate\n", 1000), std::nullopt);
}

// What a server sees of the asker: an identification-level token, never one it could act with.
TEST(InstancePipeTest, TheAskerLetsTheServerIdentifyButNotImpersonateIt) {
  const std::wstring name = UniquePipeName();
  // Owned by this user and open to them, as the first copy's pipe is.
  const std::wstring sid = CurrentUserSid();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      (L"O:" + sid + L"D:(A;;GA;;;" + sid + L")").c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512,
                                         0, &attributes);
  ::LocalFree(descriptor);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  bool impersonated = false;
  std::thread server([&] {
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[64];
    DWORD read = 0;
    ::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr);
    if (::ImpersonateNamedPipeClient(pipe)) {
      HANDLE token = nullptr;
      if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        impersonated = true;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size);
        ::CloseHandle(token);
      }
      ::RevertToSelf();
    }
    DWORD written = 0;
    ::WriteFile(pipe, "no\n", 3, &written, nullptr);
    ::FlushFileBuffers(pipe);
    ::DisconnectNamedPipe(pipe);
  });
  const std::optional<std::string> answer = ExchangeOverInstancePipe(name, "yield\n", 5000);
  server.join();
  ::CloseHandle(pipe);
  EXPECT_EQ(answer, std::optional<std::string>("no\n"));
  ASSERT_TRUE(impersonated);
  if (RunningUnderWine()) GTEST_SKIP() << "Wine ignores the client's impersonation level";
  EXPECT_EQ(level, SecurityIdentification);
}

}  // namespace
}  // namespace vesk::host
