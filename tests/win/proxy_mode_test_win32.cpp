// Proxy mode over the real Win32 layer under Wine: the fake core in bin\ prints its version through a
// real pipe and listens on the loopback port its document names; the real registry's proxy values are
// set while connected and put back by the stop.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/standard_codec.h"
#include "host/controller/controller_state.h"
#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
#include "host/controller/protected_folder.h"
#include "host/controller/proxy_mode.h"
#include "host/controller/system_api_win32.h"
#include "host/controller/system_proxy.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/vpn_channel.h"
#include "host/controller/wide_text.h"
#include "tests/host/controller/core_documents.h"

namespace vesk::controller {
namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Non-empty and unlike what a fresh registry holds, so putting these back can be told apart from
// merely clearing the values.
const std::wstring kUsersServer = L"corp:3128";
const std::wstring kUsersOverride = L"intranet;<local>";

// A loopback listener on a port the system chose; closed with the object.
class Listener {
 public:
  // The zero sin_port asks the system for a free port, and getsockname then tells which one it
  // gave. No step reports failure: port_ stays 0 unless bind, listen and getsockname all succeed,
  // so callers check for 0.
  Listener() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (socket_ != INVALID_SOCKET && ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(socket_, SOMAXCONN) == 0 &&
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ::ntohs(address.sin_port);
    }
  }
  // The socket has to go before WSACleanup ends Winsock, and the cleanup is owed only for a
  // start-up that succeeded.
  ~Listener() {
    Close();
    if (started_) ::WSACleanup();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  // Resetting socket_ makes a second call, such as the destructor's, do nothing. port_ is kept on
  // purpose: a test closes the listener and then probes the same number.
  void Close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// A port nothing listens on now: one the system handed out and that was let go again.
std::uint16_t FreePort() {
  // The return value is read before the destructor closes the socket. Nothing reserves the port
  // afterwards, so two calls in a row may give the same number.
  Listener listener;
  return listener.port();
}

class WineProxyModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binDir = BinDir(api);
    state.protectedFolder = InProcessControllerFolder(api);
    ASSERT_FALSE(state.protectedFolder.empty());
    scratch = ProgramFolder(api) + L"\\wine scratch";
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    // Child processes inherit this environment, so values left by an earlier test or the calling
    // shell are removed before a core is started.
    for (const wchar_t* name : {L"VESK_FAKE_RECORD", L"VESK_FAKE_MODE", L"VESK_FAKE_VERSION"}) {
      ::SetEnvironmentVariableW(name, nullptr);
    }
    // A few polls go by before the core listens, as with a real one.
    ::SetEnvironmentVariableW(L"VESK_FAKE_LISTEN_DELAY_MS", L"300");
    // The helpers below work on this open handle until TearDown closes it.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetText(L"ProxyServer", kUsersServer);
    SetText(L"ProxyOverride", kUsersOverride);
    SetDword(L"ProxyEnable", 1);
    // Starts at 1 because a connect is expected to turn it to 0; only then does finding 1 after
    // the stop prove a restore.
    SetDword(L"AutoDetect", 1);
  }

  void TearDown() override {
    // gtest calls TearDown even when SetUp or the test body ended at a failed ASSERT, so a
    // connection may still be up here and key may still be null.
    StopAll(state, api);
    ::SetEnvironmentVariableW(L"VESK_FAKE_MODE", nullptr);
    ::SetEnvironmentVariableW(L"VESK_FAKE_VERSION", nullptr);
    ::SetEnvironmentVariableW(L"VESK_FAKE_LISTEN_DELAY_MS", nullptr);
    if (key != nullptr) ::RegCloseKey(key);
  }

  // REG_SZ sizes are in bytes and include the terminator: "corp:3128" has 9 characters, so (9 + 1)
  // * 2 = 20 bytes.
  void SetText(const wchar_t* name, const std::wstring& text) {
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void SetDword(const wchar_t* name, DWORD value) {
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  }
  // A missing value, one of another type and one too long for the buffer all read as "<absent>",
  // which differs from every text the tests expect. size goes in as bytes, not characters.
  std::wstring Text(const wchar_t* name) const {
    wchar_t buffer[2048];
    DWORD size = sizeof(buffer);
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return L"<absent>";
    return buffer;
  }
  // The wider return type keeps -1 apart from every DWORD: 0xFFFFFFFF comes back as 4294967295.
  long long Dword(const wchar_t* name) const {
    DWORD value = 0;
    DWORD size = 4;
    if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return -1;
    return value;
  }
  void ExpectUsersProxy() const {
    EXPECT_EQ(Dword(L"ProxyEnable"), 1);
    EXPECT_EQ(Text(L"ProxyServer"), kUsersServer);
    EXPECT_EQ(Text(L"ProxyOverride"), kUsersOverride);
    EXPECT_EQ(Dword(L"AutoDetect"), 1);
  }

  // One call as the application sends it, and the decoded answer.
  MethodReply Call(const std::string& method, const EncodableValue& arguments = EncodableValue()) {
    // Encoding and decoding again gives the handler the arguments as the codec delivers them, not
    // the objects the test built.
    const MethodCall call = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(MethodCall(method, arguments)));
    // The callback captures this local by reference, so the answer has to arrive before
    // HandleVpnCall returns; none or two fail the count below.
    std::vector<MethodReply> replies;
    HandleVpnCall(state, api, call, std::make_unique<MethodResult>([&](std::vector<std::uint8_t> envelope) {
                    replies.push_back(StandardCodec::decodeEnvelope(envelope));
                  }));
    EXPECT_EQ(replies.size(), 1u) << method;
    return replies.empty() ? MethodReply() : replies.front();
  }

  // The document with the two inbounds, as the application writes it for the core.
  std::wstring WriteDocument(std::uint16_t httpPort, std::uint16_t socksPort) {
    // Folder and file name both contain a space, so whatever passes this path on must keep it in
    // one piece.
    const std::wstring path = scratch + L"\\veskvpn proxy.json";
    std::ofstream file(WideToUtf8(path), std::ios::binary | std::ios::trunc);  // mingw's ofstream takes the narrow path
    file << testing::XrayProxyDocument(httpPort, socksPort, socksPort + 1);
    return path;
  }

  // systemMixedPort repeats the HTTP port, which is why the registry is later expected to name
  // that one. The braces widen the 16-bit ports to int32 explicitly, fixing the integer type that
  // gets encoded.
  EncodableMap ProxyStart(const std::wstring& document, std::uint16_t httpPort, std::uint16_t socksPort) const {
    return {{"configPath", WideToUtf8(document)},
            {"connectionMode", "proxy"},
            {"proxyCore", "xray"},
            {"httpProxyPort", std::int32_t{httpPort}},
            {"socksProxyPort", std::int32_t{socksPort}},
            {"statsPort", std::int32_t{0}},
            {"applySystemProxy", true},
            {"systemMixedPort", std::int32_t{httpPort}}};
  }

  Win32SystemApi api;
  // Declared after api and therefore destroyed before it.
  ControllerState state;
  std::wstring binDir;
  std::wstring scratch;
  HKEY key = nullptr;
};

TEST_F(WineProxyModeTest, LoopbackPortAcceptsOnlyWhileSomethingListens) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  EXPECT_TRUE(api.LoopbackPortAccepts(listener.port(), kProxyPortConnectMs));
  listener.Close();
  EXPECT_FALSE(api.LoopbackPortAccepts(listener.port(), kProxyPortConnectMs));
}

TEST_F(WineProxyModeTest, TheVersionComesThroughARealPipeAndIsCutAtTheLimit) {
  const auto run = RunForOutput(state, api, binDir + L"\\xray.exe", L"version", binDir, kVersionWaitMs, 4096);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->ended);
  EXPECT_EQ(run->exitCode, 0u);
  // rfind with position 0 looks only at the start, so this is a prefix test and the rest of the
  // output is free to vary.
  EXPECT_EQ(run->output.rfind("Xray 1.8.24 (Xray, Penetrates Everything.)", 0), 0u) << run->output;
  // The limit of 8 is exactly the length of "sing-box": the rest of the output is dropped, and the
  // run still counts as a result.
  const auto cut = RunForOutput(state, api, binDir + L"\\sing-box.exe", L"version", binDir, kVersionWaitMs, 8);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->output, "sing-box");
  // A program that cannot be started gives no result at all, unlike one that ran and printed
  // little.
  EXPECT_FALSE(RunForOutput(state, api, binDir + L"\\no-such-core.exe", L"version", binDir, kVersionWaitMs, 4096));
}

TEST_F(WineProxyModeTest, GetProxyCoreNamesTheCoreItsVersionNames) {
  // The null entry deletes the variable, so the fake core prints its own Xray line. Text that
  // names no known core still gives a successful reply, with an empty name.
  const std::vector<std::pair<const wchar_t*, std::string>> cases = {
      {nullptr, "xray"},
      {L"V2Ray 4.34.0 (V2Fly, a community-driven edition of V2Ray.) Custom (go1.15.9 windows/amd64)", "v2ray"},
      {L"Usage: core <command>", ""},
  };
  for (const auto& [version, name] : cases) {
    SCOPED_TRACE(name);
    ::SetEnvironmentVariableW(L"VESK_FAKE_VERSION", version);
    // All cases share one state, so a name remembered from the previous case would fail the next.
    EXPECT_EQ(Call(kGetProxyCoreMethod), MethodReply::success(EncodableMap{{"core", name}}));
  }
}

TEST_F(WineProxyModeTest, TheCoreListensTheRealRegistryPointsAtItAndTheStopPutsItBack) {
  const std::uint16_t httpPort = FreePort();
  std::uint16_t socksPort = FreePort();
  // The two inbounds need different ports. On a clash the neighbour is taken: 50000 gives 50001,
  // while 65535 steps down to 65534 instead of wrapping to 0.
  if (socksPort == httpPort) socksPort = static_cast<std::uint16_t>(httpPort == 65535 ? httpPort - 1 : httpPort + 1);
  ASSERT_NE(httpPort, 0);
  const std::wstring document = WriteDocument(httpPort, socksPort);
  const std::string http = "127.0.0.1:" + std::to_string(httpPort);

  ASSERT_EQ(Call(kStartVpnMethod, ProxyStart(document, httpPort, socksPort)),
            MethodReply::success(EncodableMap{{"connected", true},
                                              {"proxyAddress", http},
                                              {"socksAddress", "127.0.0.1:" + std::to_string(socksPort)},
                                              {"desktopProxy", "windows"}}));
  // The fake core itself took the port.
  EXPECT_TRUE(api.LoopbackPortAccepts(httpPort, 200));
  EXPECT_EQ(state.proxyCoreName, "xray");
  EXPECT_EQ(Dword(L"ProxyEnable"), 1);
  EXPECT_EQ(Text(L"ProxyServer"), Utf8ToWide(http));
  // The built-in exceptions come first, then the user's own, so "intranet;<local>" stays in force
  // while connected.
  EXPECT_EQ(Text(L"ProxyOverride"), std::wstring(kProxyBypassList) + L";" + kUsersOverride);
  EXPECT_EQ(Dword(L"AutoDetect"), 0);
  // The journal exists while the connection is up and must be gone after the stop.
  EXPECT_NE(::GetFileAttributesW(JournalPath(state.protectedFolder).c_str()), INVALID_FILE_ATTRIBUTES);
  // The start passed statsPort 0; the call still succeeds, with zeros and countersAvailable false
  // marking them as no real measurement.
  EXPECT_EQ(Call(kGetVpnTrafficStatsMethod), MethodReply::success(EncodableMap{{"rxBytes", std::int64_t{0}},
                                                                               {"txBytes", std::int64_t{0}},
                                                                               {"rxPackets", std::int64_t{0}},
                                                                               {"txPackets", std::int64_t{0}},
                                                                               {"countersAvailable", false}}));

  // false is the value carried by a successful reply, not an error.
  EXPECT_EQ(Call(kStopVpnMethod), MethodReply::success(false));
  ExpectUsersProxy();
  EXPECT_TRUE(state.IsIdle());
  EXPECT_FALSE(api.LoopbackPortAccepts(httpPort, 200));
  // The stop deletes the document this test wrote, so the fixture has no file to clean up.
  EXPECT_EQ(::GetFileAttributesW(document.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(::GetFileAttributesW(JournalPath(state.protectedFolder).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WineProxyModeTest, ACoreThatEndsBeforeItsPortOpensIsReportedAndNothingIsLeft) {
  ::SetEnvironmentVariableW(L"VESK_FAKE_MODE", L"exit:5");
  const std::uint16_t httpPort = FreePort();
  const std::uint16_t socksPort = httpPort == 65535 ? httpPort - 1 : httpPort + 1;
  const std::wstring document = WriteDocument(httpPort, socksPort);
  // A failed start is also a success envelope; the failure is told by connected and the error
  // fields. The 5 in the detail is the exit code set through VESK_FAKE_MODE above.
  EXPECT_EQ(Call(kStartVpnMethod, ProxyStart(document, httpPort, socksPort)),
            MethodReply::success(
                EncodableMap{{"connected", false}, {"vpnErrorCode", "proxy_core_exited"}, {"vpnErrorDetail", "xray exit=5"}}));
  // No stop was called, so the failed start itself must have left the user's values, an idle state
  // and no journal.
  ExpectUsersProxy();
  EXPECT_TRUE(state.IsIdle());
  EXPECT_EQ(::GetFileAttributesW(JournalPath(state.protectedFolder).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace vesk::controller
