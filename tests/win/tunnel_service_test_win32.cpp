// The tunnel service as installed, under Wine: this program, built as veskvpn_app.exe into the service's
// folder (tests/win/tunnel_service_test.sh lays it out and registers the service), speaks to it over
// \\.\pipe\VeskVPN.Tunnel as the window does. bin\sing-box.exe is the fake core, which listens on the
// first port of its document.

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/win/tunnel_service_client_win32.h"

namespace vesk::testing {
namespace {

std::wstring ProgramFolder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring ProgramDataFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH);
  return std::wstring(buffer, length) + L"\\VeskVPN";
}

// Processes of an image name, with their parents.
struct ProcessEntry {
  DWORD id = 0;
  DWORD parent = 0;
};
std::vector<ProcessEntry> ProcessesNamed(const wchar_t* name) {
  std::vector<ProcessEntry> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{sizeof(entry)};
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) found.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  }
  CloseHandle(snapshot);
  return found;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class TunnelServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  void SetUp() override {
    ASSERT_TRUE(Eventually([] { return WaitNamedPipeW(service::kTunnelPipeName, 200) != FALSE; }))
        << "the service's pipe is not there";
    // The previous test's connection has closed; its tunnel goes with it.
    ASSERT_TRUE(Eventually([] { return ProcessesNamed(L"sing-box.exe").empty(); })) << "a core is left running";
  }
};

TEST_F(TunnelServiceTest, ThePipeIsServedByTheServiceOfThisFolder) {
  ServiceClient client;
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(service::PeerImageIs(client.handle(), service::PipePeer::kServer, ProgramFolder() + L"\\veskvpn_service.exe"));
  EXPECT_FALSE(service::PeerImageIs(client.handle(), service::PipePeer::kServer, ProgramFolder() + L"\\veskvpn_app.exe"));
}

TEST_F(TunnelServiceTest, TheServiceStartsTheCoreAndItsEndArrivesThroughThePipe) {
  ServiceClient client;
  ASSERT_TRUE(client.connected());
  const auto core = client.Call("getProxyCore");
  ASSERT_TRUE(core);
  EXPECT_EQ(core->value, EncodableValue(EncodableMap{{"core", "sing-box"}}));

  const unsigned short httpPort = FreeLoopbackPort();
  const auto started = client.Call("startVpn", ProxyStart(httpPort, ProxyDocument(httpPort)));
  ASSERT_TRUE(IsConnected(started)) << ErrorCode(started);
  EXPECT_EQ(*Field(*started, "proxyAddress"), EncodableValue("127.0.0.1:" + std::to_string(httpPort)));

  // The core is the service's child, not this program's.
  const std::vector<ProcessEntry> cores = ProcessesNamed(L"sing-box.exe");
  ASSERT_EQ(cores.size(), 1u);
  ULONG serviceId = 0;
  ASSERT_TRUE(GetNamedPipeServerProcessId(client.handle(), &serviceId));
  EXPECT_EQ(cores[0].parent, serviceId);
  EXPECT_NE(cores[0].parent, GetCurrentProcessId());

  const auto counters = client.Call("getVpnTrafficStats");
  ASSERT_TRUE(counters);
  EXPECT_EQ(*Field(*counters, "countersAvailable"), EncodableValue(false));

  // The core ends by itself: the next counters answer says so, once.
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, cores[0].id);
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 7);
  CloseHandle(process);
  std::optional<MethodReply> report;
  EXPECT_TRUE(Eventually([&] {
    report = client.Call("getVpnTrafficStats");
    return !ErrorCode(report).empty();
  }));
  EXPECT_EQ(ErrorCode(report), "core_exited");
  EXPECT_EQ(*Field(*report, "vpnErrorDetail"), EncodableValue("sing-box exit=7"));
}

TEST_F(TunnelServiceTest, TheTunnelIsTheOwnersAndEndsWithItsConnection) {
  auto owner = std::make_unique<ServiceClient>();
  ServiceClient other;
  ASSERT_TRUE(owner->connected() && other.connected());
  const unsigned short httpPort = FreeLoopbackPort();
  ASSERT_TRUE(IsConnected(owner->Call("startVpn", ProxyStart(httpPort, ProxyDocument(httpPort)))));

  const unsigned short otherPort = FreeLoopbackPort();
  EXPECT_EQ(ErrorCode(other.Call("startVpn", ProxyStart(otherPort, ProxyDocument(otherPort)))), "tunnel_in_use");
  const auto stop = other.Call("stopVpn");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->value, EncodableValue(false));
  EXPECT_EQ(ProcessesNamed(L"sing-box.exe").size(), 1u);
  const std::wstring journal = ProgramDataFolder() + L"\\network-journal.txt";
  EXPECT_NE(GetFileAttributesW(journal.c_str()), INVALID_FILE_ATTRIBUTES);

  // The window goes away (closed, crashed or killed: the pipe ends the same way).
  owner.reset();
  EXPECT_TRUE(Eventually([] { return ProcessesNamed(L"sing-box.exe").empty(); })) << "the core is still running";
  EXPECT_TRUE(Eventually([&] { return GetFileAttributesW(journal.c_str()) == INVALID_FILE_ATTRIBUTES; }))
      << "the journal is still there";
}

TEST_F(TunnelServiceTest, BrokenFramesCloseTheirConnectionOnly) {
  const std::vector<std::uint8_t> unknownMethod = [] {
    const auto body = StandardCodec::encodeMethodCall(MethodCall("deleteAllRoutes"));
    const auto message = service::EncodePipeMessage(1, body);
    std::vector<std::uint8_t> frame{std::uint8_t(message.size()), std::uint8_t(message.size() >> 8), 0, 0};
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
  }();
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"a length over the limit", {0x01, 0x00, 0x10, 0x00}},
      {"a zero length", {0, 0, 0, 0}},
      {"garbage in a frame", {8, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFE, 0xFD, 0xFC}},
      {"a method the channel does not have", unknownMethod},
  };
  for (const auto& c : cases) {
    ServiceClient client;
    ASSERT_TRUE(client.connected()) << c.name;
    ASSERT_TRUE(client.SendRaw(c.bytes)) << c.name;
    EXPECT_TRUE(client.ClosedByServiceWithoutAnswer()) << c.name;
  }
  // A frame cut off by the client's end, and the service still serves the next window.
  {
    ServiceClient client;
    ASSERT_TRUE(client.SendRaw({64, 0, 0, 0, 1, 2, 3}));
  }
  ServiceClient client;
  const auto answer = client.Call("hasUsableNetwork");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, MethodReply::Kind::Success);
}

TEST_F(TunnelServiceTest, DocumentsOfAnotherShapeStartNothing) {
  ServiceClient client;
  ASSERT_TRUE(client.connected());
  for (const char* change : {"a log file", "a UI download", "inbound on every address"}) {
    const unsigned short httpPort = FreeLoopbackPort();
    const auto answer = client.Call("startVpn", ProxyStart(httpPort, ProxyDocument(httpPort, change)));
    EXPECT_EQ(ErrorCode(answer), "core_document_refused") << change;
    EXPECT_TRUE(ProcessesNamed(L"sing-box.exe").empty()) << change;
  }
}

// Run from a folder without the service (the script copies this program there): the service must not
// answer a client that is not the installed program.
TEST(TunnelServiceFromAnotherFolder, IsRefused) {
  ServiceClient client;
  ASSERT_TRUE(client.connected()) << "the pipe itself is open to the user's programs";
  EXPECT_FALSE(client.Call("hasUsableNetwork", EncodableValue(), 10s));
}

}  // namespace
}  // namespace vesk::testing
