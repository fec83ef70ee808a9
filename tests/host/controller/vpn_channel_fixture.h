#pragma once

// The tunnel channel over the simulated machine: calls as they cross the channel, the usual start
// arguments, and the check that a failed or stopped start left the machine as it found it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/standard_codec.h"
#include "host/controller/vpn_channel.h"
#include "host/controller/wide_text.h"
#include "tests/host/controller/core_documents.h"
#include "tests/host/controller/simulated_machine_fixture.h"

namespace vesk::testing {

inline const std::string kXrayConfig = "C:\\Users\\u\\Temp\\veskvpn_xray_config.json";
inline const std::string kSingBoxConfig = "C:\\Users\\u\\Temp\\veskvpn_singbox.json";
inline const std::string kSingBoxLog = "C:\\Users\\u\\Temp\\veskvpn_singbox.log";

inline EncodableValue Map(std::initializer_list<std::pair<const EncodableValue, EncodableValue>> entries) {
  return EncodableMap(entries);
}

inline MethodReply Failure(const std::string& code, const std::string& detail = {}) {
  EncodableMap map{{"connected", false}, {"vpnErrorCode", code}};
  if (!detail.empty()) map.emplace("vpnErrorDetail", detail);
  return MethodReply::success(map);
}

inline MethodReply FailureText(const std::string& text) {
  return MethodReply::success(EncodableMap{{"connected", false}, {"error", text}});
}

inline const MethodReply kConnected = MethodReply::success(EncodableMap{{"connected", true}});
inline const MethodReply kConfigPathRequired = MethodReply::error("INVALID_ARGS", "configPath required");

class VpnChannelTest : public SimulatedMachineTest {
 protected:
  void SetUp() override {
    SimulatedMachineTest::SetUp();
    for (const wchar_t* name : {L"sing-box.exe", L"xray.exe", L"tun2socks.exe", L"wintun.dll"}) {
      sim.files[kBinDir + L"\\" + name] = "";
    }
    // The user's settings before the controller's first write; a restore brings back exactly these.
    sim.SetRegistryDword(L"ProxyEnable", 0);
    sim.SetRegistryDword(L"AutoDetect", 0);
    initialRoutes = sim.routes;
    initialRegistry = sim.internetSettings;
  }

  // One call as it crosses the channel: encoded, decoded, handled, and the one answer decoded.
  MethodReply Call(const std::string& method, const EncodableValue& arguments = EncodableValue()) {
    if (method == "startVpn") WriteDocumentFor(arguments);
    const MethodCall call = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(MethodCall(method, arguments)));
    std::vector<MethodReply> replies;
    ctl::HandleVpnCall(state, sim, call, std::make_unique<MethodResult>([&](std::vector<std::uint8_t> envelope) {
                         replies.push_back(StandardCodec::decodeEnvelope(envelope));
                       }));
    EXPECT_EQ(replies.size(), 1u) << method;
    return replies.empty() ? MethodReply() : replies.front();
  }

  // An answer to a call made nested in a wait, with the simulated time it arrived at.
  struct NestedReply {
    std::string method;
    MethodReply reply;
    std::uint64_t atMs = 0;
  };
  // A message handler that makes the call as the window thread would when it dispatches a message.
  std::function<void()> NestedCall(const std::string& method, EncodableValue arguments = EncodableValue()) {
    return [this, method, arguments] {
      if (method == "startVpn") WriteDocumentFor(arguments);
      ctl::HandleVpnCall(state, sim, MethodCall(method, arguments),
                         std::make_unique<MethodResult>([this, method](std::vector<std::uint8_t> envelope) {
                           nestedReplies.push_back({method, StandardCodec::decodeEnvelope(envelope), sim.nowMs});
                         }));
    };
  }
  // Makes the call nested in the wait for the first command whose line contains `needle`.
  void CallDuringCommand(const std::wstring& needle, const std::string& method,
                         EncodableValue arguments = EncodableValue()) {
    auto call = NestedCall(method, std::move(arguments));
    sim.Script(needle, {.runMs = 300, .onStart = [this, call, fired = std::make_shared<bool>(false)] {
                          if (*fired) return;
                          *fired = true;
                          sim.PostMessageAt(sim.nowMs + 50, call);
                        }});
  }

  // The window writes the start's document just before the call, as the application does: one of the
  // kind the arguments ask for, unless the test writes its own (writeDocuments = false).
  void WriteDocumentFor(const EncodableValue& arguments) {
    const EncodableValue* path = arguments.find("configPath");
    if (!writeDocuments || path == nullptr || path->getIf<std::string>() == nullptr) return;
    const auto text = [&](const char* key) {
      const EncodableValue* value = arguments.find(key);
      return value && value->getIf<std::string>() ? *value->getIf<std::string>() : std::string();
    };
    std::string document;
    if (text("connectionMode") == "proxy") {
      document = text("proxyCore") == "sing-box" ? SingBoxProxyDocument() : XrayProxyDocument();
    } else {
      document = text("windowsVpnBackend") == "singbox" ? SingBoxTunnelDocument() : XrayTunnelDocument();
    }
    sim.files[ctl::Utf8ToWide(*path->getIf<std::string>())] = document;
  }
  // The path of the copy the controller runs (in its protected folder), as the cores' command lines name it.
  std::wstring RunningDocument() const { return state.configPath; }

  EncodableMap XrayArguments() const {
    return {{"configPath", kXrayConfig}, {"vpnServerIpv4List", EncodableList{"203.0.113.7"}},
            {"windowsVpnBackend", "xray"}};
  }
  EncodableMap SingBoxArguments() const {
    return {{"configPath", kSingBoxConfig},
            {"vpnServerIpv4List", EncodableList{"203.0.113.7"}},
            {"windowsVpnBackend", "singbox"},
            {"singboxLogPath", kSingBoxLog}};
  }

  std::vector<std::wstring> HiddenCommandsStartingWith(const std::wstring& prefix) const {
    std::vector<std::wstring> lines;
    for (const std::wstring& line : sim.HiddenCommands()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  // After a failed start: an empty record, no core running, and the machine as it was.
  void ExpectNothingLeft() {
    ExpectIdle();
    EXPECT_EQ(sim.routes, initialRoutes);
    EXPECT_EQ(sim.internetSettings.size(), initialRegistry.size());
    for (const auto& [name, value] : initialRegistry) {
      ASSERT_TRUE(sim.internetSettings.count(name));
      EXPECT_EQ(sim.internetSettings.at(name).data, value.data);
    }
    for (const SimLaunch& launch : sim.launches) {
      if (launch.process != ctl::kNoHandle) {
        EXPECT_TRUE(sim.HasEnded(launch.process)) << ctl::WideToUtf8(launch.commandLine);
      }
    }
  }

  bool writeDocuments = true;
  std::vector<ctl::ForwardRow> initialRoutes;
  std::vector<NestedReply> nestedReplies;
  std::map<std::wstring, SimRegistryValue> initialRegistry;
};

}  // namespace vesk::testing
