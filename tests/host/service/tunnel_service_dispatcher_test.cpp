// The tunnel service's connections over the simulated machine: what reaches the controller, whose the
// tunnel is, and what the end of a connection undoes.

#include "host/service/tunnel_service_dispatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/standard_codec.h"
#include "host/controller/core_document_adoption.h"
#include "host/service/tunnel_pipe_message.h"
#include "tests/host/controller/vpn_channel_fixture.h"
#include "tests/host/controller/core_documents.h"

namespace vesk::testing {
namespace {

using Connection = service::TunnelServiceDispatcher::ConnectionId;

struct Sent {
  std::uint32_t callId = 0;
  MethodReply reply;
};

class TunnelServiceDispatcherTest : public VpnChannelTest {
 protected:
  void SetUp() override {
    VpnChannelTest::SetUp();
    dispatcher.Opened(1);
    dispatcher.Opened(2);
  }

  std::vector<std::uint8_t> CallMessage(std::uint32_t callId, const std::string& method,
                                        const EncodableValue& arguments = EncodableValue()) {
    return service::EncodePipeMessage(callId, StandardCodec::encodeMethodCall(MethodCall(method, arguments)));
  }

  // One call from a connection; its answer as the connection received it.
  MethodReply Send(Connection connection, const std::string& method, const EncodableValue& arguments = EncodableValue()) {
    const std::size_t before = sent[connection].size();
    EXPECT_TRUE(dispatcher.Arrived(connection, CallMessage(++lastCallId, method, arguments))) << method;
    if (sent[connection].size() != before + 1) {
      ADD_FAILURE() << method << ": " << sent[connection].size() - before << " answers";
      return MethodReply();
    }
    EXPECT_EQ(sent[connection].back().callId, lastCallId);
    return sent[connection].back().reply;
  }

  EncodableMap SingBoxStart() const {
    EncodableMap arguments = SingBoxArguments();
    arguments["configText"] = SingBoxTunnelDocument();
    return arguments;
  }

  std::map<Connection, std::vector<Sent>> sent;
  std::uint32_t lastCallId = 0;
  service::TunnelServiceDispatcher dispatcher{state, sim, [this](Connection connection, std::vector<std::uint8_t> message) {
    const auto framed = service::SplitPipeMessage(message);
    ASSERT_TRUE(framed);
    sent[connection].push_back({framed->callId, StandardCodec::decodeEnvelope(framed->body)});
  }};
};

TEST_F(TunnelServiceDispatcherTest, MessagesThatAreNoCallOfTheChannelCloseTheConnectionAndReachNothing) {
  const std::vector<std::uint8_t> startCall = CallMessage(5, "startVpn", SingBoxStart());
  const struct {
    const char* name;
    std::vector<std::uint8_t> message;
  } cases[] = {
      {"shorter than its call number", {1, 0, 0}},
      {"a call number and nothing else", {1, 0, 0, 0}},
      {"garbage after the number", {1, 0, 0, 0, 0xFF, 0x13, 0x37}},
      {"a method the channel does not have", CallMessage(2, "deleteAllRoutes")},
      {"a method in another case", CallMessage(3, "StartVpn", SingBoxStart())},
      {"a start cut short", std::vector<std::uint8_t>(startCall.begin(), startCall.end() - 9)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(dispatcher.Arrived(1, c.message)) << c.name;
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(sim.launches.empty());
  EXPECT_TRUE(sim.calls.empty());
}

TEST_F(TunnelServiceDispatcherTest, TheTunnelBelongsToTheConnectionThatStartedIt) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Send(1, "startVpn", SingBoxStart()), kConnected);
  const std::size_t launches = sim.launches.size();

  // Another window can neither start over it, nor stop it, nor read its counters.
  EXPECT_EQ(Send(2, "startVpn", SingBoxStart()), Failure(service::kTunnelInUse));
  EXPECT_EQ(Send(2, "stopVpn"), MethodReply::success(false));
  EXPECT_EQ(Send(2, "getVpnTrafficStats"),
            MethodReply::success(EncodableMap{{"rxBytes", std::int64_t(0)}, {"txBytes", std::int64_t(0)},
                                              {"rxPackets", std::int64_t(0)}, {"txPackets", std::int64_t(0)}}));
  EXPECT_EQ(sim.launches.size(), launches);
  EXPECT_TRUE(state.connected);
  // Nor read the cores' output, which names the sites the owner visits.
  sim.files[state.protectedFolder + L"\\" + ctl::kCoreLogFileName] = "visited example.org\r\nvisited example.net\r\n";
  EXPECT_EQ(Send(2, "getCoreLog"), MethodReply::success(EncodableMap{{"lines", EncodableList{}}}));
  EXPECT_EQ(Send(1, "getCoreLog"),
            MethodReply::success(EncodableMap{{"lines", EncodableList{"visited example.org", "visited example.net"}}}));
  // Questions about the machine are anyone's.
  EXPECT_EQ(Send(2, "hasUsableNetwork"), MethodReply::success(true));

  // The other window going away changes nothing; the owner going away tears the tunnel down.
  dispatcher.Closed(2);
  EXPECT_TRUE(state.connected);
  dispatcher.Closed(1);
  ExpectNothingLeft();
  EXPECT_FALSE(dispatcher.owner());
}

TEST_F(TunnelServiceDispatcherTest, AfterTheOwnerStoppedAnotherConnectionMayStart) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Send(1, "startVpn", SingBoxStart()), kConnected);
  ASSERT_EQ(Send(1, "stopVpn"), MethodReply::success(false));
  ASSERT_EQ(Send(2, "startVpn", SingBoxStart()), kConnected);
  EXPECT_EQ(dispatcher.owner(), Connection(2));
  dispatcher.Closed(1);
  EXPECT_TRUE(state.connected);
  dispatcher.Closed(2);
  ExpectNothingLeft();
}

TEST_F(TunnelServiceDispatcherTest, TheServiceStartsOnlyADocumentThatCameInTheCall) {
  sim.files[ctl::Utf8ToWide(kSingBoxConfig)] = SingBoxTunnelDocument();
  EXPECT_EQ(Send(1, "startVpn", SingBoxArguments()), Failure(ctl::kCoreDocumentRefused, "no document in the call"));
  EXPECT_TRUE(sim.launches.empty());
  // The file the path names is not the service's to read, nor to remove.
  EXPECT_EQ(sim.files.count(ctl::Utf8ToWide(kSingBoxConfig)), 1u);
}

// The service runs as LocalSystem: the proxy setting it could change is not the signed-in user's, so it
// changes none and says so, whatever the window asked.
TEST_F(TunnelServiceDispatcherTest, ProxyModeThroughTheServiceLeavesEveryonesProxySettingAlone) {
  sim.files[kBinDir + L"\\xray.exe"] = "";
  sim.Script(L"xray.exe\" version", {.runMs = 30, .output = "Xray 1.8.24 (Xray, Penetrates Everything.)\n"});
  sim.Script(L"xray.exe\" run", {.listensOn = 18080});
  const auto registryBefore = sim.internetSettings;
  EncodableMap arguments{{"configPath", kXrayConfig},       {"configText", XrayProxyDocument()},
                         {"connectionMode", "proxy"},       {"proxyCore", "xray"},
                         {"httpProxyPort", std::int32_t(18080)}, {"socksProxyPort", std::int32_t(11080)},
                         {"applySystemProxy", true}};
  const MethodReply started = Send(1, "startVpn", arguments);
  ASSERT_EQ(started.kind, MethodReply::Kind::Success);
  EXPECT_EQ(*started.value.find("connected"), EncodableValue(true));
  EXPECT_EQ(*started.value.find("desktopProxy"), EncodableValue("none"));
  EXPECT_EQ(sim.registryWrites, 0);
  EXPECT_EQ(Send(1, "stopVpn"), MethodReply::success(false));
  EXPECT_EQ(sim.internetSettings.size(), registryBefore.size());
}

TEST_F(TunnelServiceDispatcherTest, TheOwnerGoingAwayDuringTheStartCancelsIt) {
  sim.Script(L"sing-box.exe", {.adapterAfterPolls = 50, .adapter = TunnelRow(), .onStart = [this] {
                                 sim.PostMessageAt(sim.nowMs + 100, [this] { dispatcher.Closed(1); });
                               }});
  EXPECT_TRUE(dispatcher.Arrived(1, CallMessage(1, "startVpn", SingBoxStart())));
  // Nobody is left to hear the answer.
  EXPECT_TRUE(sent[1].empty());
  ExpectNothingLeft();
}

TEST_F(TunnelServiceDispatcherTest, AnswersGivenNestedInAStartCarryTheirOwnCallNumbers) {
  sim.Script(L"sing-box.exe", {.adapterAfterPolls = 5, .adapter = TunnelRow(), .onStart = [this] {
                                 sim.PostMessageAt(sim.nowMs + 50, [this] {
                                   EXPECT_TRUE(dispatcher.Arrived(1, CallMessage(41, "hasUsableNetwork")));
                                 });
                               }});
  EXPECT_TRUE(dispatcher.Arrived(1, CallMessage(40, "startVpn", SingBoxStart())));
  ASSERT_EQ(sent[1].size(), 2u);
  EXPECT_EQ(sent[1][0].callId, 41u);
  EXPECT_EQ(sent[1][0].reply, MethodReply::success(true));
  EXPECT_EQ(sent[1][1].callId, 40u);
  EXPECT_EQ(sent[1][1].reply, kConnected);
}

}  // namespace
}  // namespace vesk::testing
