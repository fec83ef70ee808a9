#include "host/vpn_channel_registration.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/platform_error.h"
#include "host/controller/vpn_channel.h"
#include "tests/host/controller/core_documents.h"
#include "tests/host/controller/simulated_machine_fixture.h"
#include "tests/support/run_task.h"

namespace vesk::testing {
namespace {

const EncodableValue kSingBoxStart = EncodableMap{
    {"configPath", "C:\\Users\\u\\Temp\\veskvpn_singbox.json"},
    {"vpnServerIpv4List", EncodableList{"203.0.113.7"}},
    {"windowsVpnBackend", "singbox"},
};

// The engine's messenger with the channel registered, and the application's side of the channel.
class VpnChannelRegistrationTest : public SimulatedMachineTest {
 protected:
  void SetUp() override {
    SimulatedMachineTest::SetUp();
    for (const wchar_t* name : {L"sing-box.exe", L"wintun.dll"}) sim.files[kBinDir + L"\\" + name] = "";
    // The document the window wrote for the start.
    sim.files[L"C:\\Users\\u\\Temp\\veskvpn_singbox.json"] = SingBoxTunnelDocument();
  }

  EncodableValue Invoke(const std::string& method, EncodableValue arguments = EncodableValue()) {
    return runTask(app.invokeMethod(method, std::move(arguments)));
  }

  Engine engine;
  MethodChannel app{engine.messenger(), controller::kVpnChannelName};
};

TEST_F(VpnChannelRegistrationTest, WithoutAnEngineNothingIsRegistered) {
  RegisterVpnChannel(nullptr);
  RegisterVpnChannel(nullptr, state, sim);
  EXPECT_FALSE(state.vpnChannel);
  EXPECT_TRUE(sim.calls.empty());
}

TEST_F(VpnChannelRegistrationTest, DefaultSystemLayerOfThisPlatform) {
  RegisterVpnChannel(&engine);
  EXPECT_TRUE(controller::ProcessControllerState().vpnChannel);
  EXPECT_EQ(Invoke("prepareVpn"), EncodableValue("ready"));
  EXPECT_EQ(Invoke("requestVpnPermission"), EncodableValue("ready"));
  EXPECT_EQ(Invoke("getVpnTrafficStats"),
            EncodableValue(EncodableMap{{"rxBytes", std::int64_t{0}},
                                        {"txBytes", std::int64_t{0}},
                                        {"rxPackets", std::int64_t{0}},
                                        {"txPackets", std::int64_t{0}}}));
  EXPECT_EQ(Invoke("stopVpn"), EncodableValue(false));
#ifndef _WIN32
  EXPECT_EQ(Invoke("startVpn", kSingBoxStart),
            EncodableValue(EncodableMap{{"connected", false}, {"vpnErrorCode", "platform_unsupported"}}));
#endif
  try {
    Invoke("startVpn", EncodableMap{{"configPath", ""}});
    FAIL() << "no channel error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), "INVALID_ARGS");
    EXPECT_EQ(e.message(), "configPath required");
    EXPECT_TRUE(e.details().isNull());
  }
  controller::ProcessControllerState().vpnChannel.reset();
}

TEST_F(VpnChannelRegistrationTest, ASecondRegistrationReplacesAndDeletesTheFirstChannel) {
  RegisterVpnChannel(&engine, state, sim);
  const std::weak_ptr<void> first = state.vpnChannel;
  RegisterVpnChannel(&engine, state, sim);
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(state.vpnChannel);
  EXPECT_EQ(Invoke("prepareVpn"), EncodableValue("ready"));
}

TEST_F(VpnChannelRegistrationTest, StartOverTheSimulatedMachineAnswersACounterPollNestedInItsWait) {
  RegisterVpnChannel(&engine, state, sim);
  sim.Script(L"sing-box.exe", {.adapterAfterPolls = 5, .adapter = TunnelRow()});

  // While the start waits for sing-box's adapter, the application polls the counters. The poll
  // crosses the real messenger; the simulated machine's pump lets the Qt loop deliver it.
  std::optional<MethodReply> poll;
  bool startAnsweredBeforePoll = false;
  bool startAnswered = false;
  sim.PostMessageAt(800, [&] {
    app.invokeMethod("getVpnTrafficStats", EncodableValue(), [&](MethodReply reply) {
      startAnsweredBeforePoll = startAnswered;
      poll = std::move(reply);
    });
    for (int i = 0; i < 10 && !poll; ++i) QCoreApplication::processEvents();
  });
  auto start = [&]() -> QCoro::Task<EncodableValue> {
    EncodableValue result = co_await app.invokeMethod("startVpn", kSingBoxStart);
    startAnswered = true;
    co_return result;
  };
  EXPECT_EQ(runTask(start()), EncodableValue(EncodableMap{{"connected", true}}));
  ASSERT_TRUE(poll);
  EXPECT_FALSE(startAnsweredBeforePoll);
  EXPECT_EQ(poll->kind, MethodReply::Kind::Success);
  EXPECT_EQ(poll->value.find("rxBytes")->integer(), 0);
  EXPECT_EQ(sim.dispatchedMessages, 1);
  EXPECT_NE(state.singboxProcess, controller::kNoHandle);
  EXPECT_TRUE(state.bypassRoutesAdded);

  EXPECT_EQ(Invoke("stopVpn"), EncodableValue(false));
  ExpectIdle();
}

}  // namespace
}  // namespace vesk::testing
