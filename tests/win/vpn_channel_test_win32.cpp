// The dispatcher over the real Win32 layer, run under Wine with the fake cores in bin\: encoded
// "startVpn" calls in, encoded answers out.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include <functional>
#include <string>
#include <vector>

#include "engine/standard_codec.h"
#include "tests/win/message_window_win32.h"
#include "host/controller/core_processes.h"
#include "host/controller/protected_folder.h"
#include "host/controller/system_api_win32.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/tunnel_network.h"
#include "host/controller/vpn_channel.h"
#include "host/controller/wide_text.h"
#include "tests/host/controller/core_documents.h"

namespace vesk::controller {
namespace {

class WineVpnChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binDir = BinDir(api);
    state.protectedFolder = InProcessControllerFolder(api);
    ASSERT_FALSE(state.protectedFolder.empty());
    wintun = binDir + L"\\wintun.dll";
    scratch = ProgramFolder(api) + L"\\wine scratch";
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"VESK_FAKE_RECORD", nullptr);
  }

  void TearDown() override {
    StopAll(state, api);
    StopAll(ProcessControllerState(), ProcessSystemApi());
    ::DeleteFileW(wintun.c_str());
    ::SetEnvironmentVariableW(L"VESK_FAKE_MODE", nullptr);
  }

  void PutWintun() {
    HANDLE file = ::CreateFileW(wintun.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
  }

  // The bytes of a call as the application sends them, and the decoded answer.
  template <typename Handler>
  MethodReply Answer(const EncodableValue& arguments, Handler handle) {
    const std::vector<std::uint8_t> bytes = StandardCodec::encodeMethodCall(MethodCall(kStartVpnMethod, arguments));
    std::vector<std::vector<std::uint8_t>> envelopes;
    handle(StandardCodec::decodeMethodCall(bytes),
           std::make_unique<MethodResult>([&](std::vector<std::uint8_t> envelope) { envelopes.push_back(envelope); }));
    EXPECT_EQ(envelopes.size(), 1u);
    return envelopes.empty() ? MethodReply() : StandardCodec::decodeEnvelope(envelopes.front());
  }

  // The window's document for the start, written where the start names it.
  EncodableMap SingBoxStart(const std::wstring& logPath) const {
    const std::string path = WideToUtf8(scratch + L"\\veskvpn_singbox.json");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << testing::SingBoxTunnelDocument();
    return {{"configPath", path},
            {"vpnServerIpv4List", EncodableList{"203.0.113.7"}},
            {"windowsVpnBackend", "singbox"},
            {"singboxLogPath", WideToUtf8(logPath)}};
  }

  Win32SystemApi api;
  ControllerState state;
  std::wstring binDir;
  std::wstring wintun;
  std::wstring scratch;
};

TEST_F(WineVpnChannelTest, SingBoxThatExitsWithCodeOneIsReportedWithItsExitCode) {
  if (!FindGateway(api, FindPhysicalAlias(api))) GTEST_SKIP() << "this Wine machine has no IPv4 gateway";
  PutWintun();
  ::SetEnvironmentVariableW(L"VESK_FAKE_MODE", L"exit:1");
  // The cores' output goes to the controller's folder, whatever path the start names.
  const std::wstring log = state.protectedFolder + L"\\core.log";
  const MethodReply reply = Answer(SingBoxStart(scratch + L"\\veskvpn_singbox.log"), [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    HandleVpnCall(state, api, call, std::move(result));
  });
  EXPECT_EQ(reply, MethodReply::success(EncodableMap{
                       {"connected", false}, {"vpnErrorCode", "sing_box_exited"}, {"vpnErrorDetail", "exit=1"}}));
  EXPECT_TRUE(state.IsIdle());
  // sing-box really ran: its output reached the file, which the host has released.
  HANDLE file = ::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[512] = {};
  DWORD read = 0;
  ::ReadFile(file, buffer, sizeof(buffer) - 1, &read, nullptr);
  ::CloseHandle(file);
  EXPECT_NE(std::string(buffer, read).find("fake core stdout"), std::string::npos);
  EXPECT_TRUE(::DeleteFileW(log.c_str())) << ::GetLastError();
}

TEST_F(WineVpnChannelTest, MissingWintunIsReportedBeforeAnythingStarts) {
  ::DeleteFileW(wintun.c_str());
  const std::wstring log = scratch + L"\\wintun missing.log";
  ::DeleteFileW(log.c_str());
  // The process-wide record over the real layer, as the host program uses it.
  const MethodReply reply = Answer(SingBoxStart(log), [](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    HandleVpnCall(call, std::move(result));
  });
  EXPECT_EQ(reply, MethodReply::success(EncodableMap{{"connected", false}, {"vpnErrorCode", "wintun_dll_missing"}}));
  EXPECT_TRUE(ProcessControllerState().IsIdle());
  EXPECT_EQ(::GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);  // sing-box never started
}

TEST_F(WineVpnChannelTest, MissingConfigPathIsTheChannelError) {
  const MethodReply reply = Answer(EncodableMap{{"windowsVpnBackend", "singbox"}},
                                   [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                                     HandleVpnCall(state, api, call, std::move(result));
                                   });
  EXPECT_EQ(reply, MethodReply::error("INVALID_ARGS", "configPath required"));
}

TEST_F(WineVpnChannelTest, ASecondStopDuringTheTeardownsRealCommandsWaitsForIt) {
  // A running core and host routes as a start leaves them (Wine has no adapter to build them for real);
  // the teardown's route commands go through the real cmd.exe.
  ASSERT_TRUE(LaunchXray(state, api, binDir, scratch + L"\\x.json"));
  const Handle core = state.xrayProcess;
  state.physicalAlias = L"Ethernet";
  state.gatewayIp = L"192.0.2.1";
  state.bypassIps = {L"203.0.113.7", L"203.0.113.8", L"203.0.113.9"};
  state.bypassRoutesAdded = true;

  std::vector<MethodReply> nested;
  bool nestedDuringTeardown = false;
  AppMessageWindow secondTap([&] {
    nestedDuringTeardown = state.teardownRunning;
    HandleVpnCall(state, api, MethodCall(kStopVpnMethod, EncodableValue()),
                  std::make_unique<MethodResult>([&](std::vector<std::uint8_t> envelope) {
                    nested.push_back(StandardCodec::decodeEnvelope(envelope));
                  }));
  });
  ASSERT_TRUE(secondTap.valid());
  ASSERT_TRUE(secondTap.Post());

  std::vector<MethodReply> outer;
  HandleVpnCall(state, api, MethodCall(kStopVpnMethod, EncodableValue()),
                std::make_unique<MethodResult>([&](std::vector<std::uint8_t> envelope) {
                  outer.push_back(StandardCodec::decodeEnvelope(envelope));
                }));

  EXPECT_TRUE(nestedDuringTeardown);
  ASSERT_EQ(outer.size(), 1u);
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0], MethodReply::success(false));
  EXPECT_EQ(::WaitForSingleObject(reinterpret_cast<HANDLE>(core), 0), WAIT_FAILED);  // closed after it ended
  EXPECT_TRUE(state.IsIdle());
  EXPECT_FALSE(state.teardownRunning);
}

}  // namespace
}  // namespace vesk::controller
