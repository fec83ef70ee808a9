#include "host/controller/vpn_channel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/standard_codec.h"
#include "host/controller/core_document_adoption.h"
#include "host/controller/wide_text.h"
#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

TEST_F(VpnChannelTest, PrepareAndPermissionAnswerReadyAndTouchNothing) {
  for (const char* method : {"prepareVpn", "requestVpnPermission"}) {
    EXPECT_EQ(Call(method, EncodableValue(42)), MethodReply::success("ready"));
  }
  EXPECT_TRUE(sim.calls.empty());
}

TEST_F(VpnChannelTest, UnknownMethodsAndOtherLetterCasesAreNotImplemented) {
  for (const char* method : {"StartVpn", "startvpn", "STOPVPN", "getVpnTrafficStats ", "", "connect"}) {
    EXPECT_EQ(Call(method, EncodableValue(XrayArguments())), MethodReply::notImplemented()) << method;
  }
  EXPECT_TRUE(sim.calls.empty());
  EXPECT_TRUE(sim.launches.empty());
}

TEST_F(VpnChannelTest, StartWithoutAUsableConfigPathIsTheChannelErrorAndLeavesARunningTunnelAlone) {
  SingBoxCreatesItsAdapter();
  sim.SetRegistryText(L"ProxyServer", L"corp:1");
  initialRegistry = sim.internetSettings;
  EncodableMap running = SingBoxArguments();
  running["applySystemProxy"] = true;
  ASSERT_EQ(Call("startVpn", running), kConnected);
  const ctl::Handle singBox = state.singboxProcess;
  const auto routes = sim.routes;
  const auto registry = sim.RegistryText(L"ProxyServer");
  const std::size_t callsBefore = sim.calls.size();

  EncodableMap withoutPath = XrayArguments();
  withoutPath.erase("configPath");
  const std::vector<std::pair<const char*, EncodableValue>> cases = {
      {"no argument", EncodableValue()},
      {"a string", EncodableValue(kXrayConfig)},
      {"a list", EncodableValue(EncodableList{kXrayConfig})},
      {"no key", EncodableValue(withoutPath)},
      {"empty", Map({{"configPath", ""}})},
      {"not a string", Map({{"configPath", 7}})},
      {"null", Map({{"configPath", EncodableValue()}})},
      {"a non-string key", Map({{EncodableValue(1), kXrayConfig}})},
      {"a double quote", Map({{"configPath", "C:\\a\" --evil \"b.json"}})},
      {"a trailing backslash that would escape the closing quote", Map({{"configPath", "C:\\Temp\\"}})},
  };
  for (const auto& [name, arguments] : cases) {
    const MethodReply reply = Call("startVpn", arguments);
    EXPECT_EQ(reply, kConfigPathRequired) << name;
    EXPECT_TRUE(reply.errorDetails.isNull()) << name;
  }
  EXPECT_EQ(sim.calls.size(), callsBefore);
  EXPECT_EQ(state.singboxProcess, singBox);
  EXPECT_FALSE(sim.HasEnded(singBox));
  EXPECT_TRUE(state.bypassRoutesAdded);
  EXPECT_TRUE(state.proxyApplied);
  EXPECT_EQ(sim.routes, routes);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), registry);

  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"corp:1");
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, SingBoxStartRunsEveryStepAndStopUndoesThem) {
  SingBoxCreatesItsAdapter();
  EncodableMap arguments = SingBoxArguments();
  arguments["applySystemProxy"] = true;
  arguments["systemMixedPort"] = 2080;
  ASSERT_EQ(Call("startVpn", arguments), kConnected);

  EXPECT_EQ(sim.CoreCommandLines(),
            (std::vector<std::wstring>{L"\"" + kBinDir + L"\\sing-box.exe\" run -c \"" + RunningDocument() + L"\""}));
  EXPECT_NE(state.singboxLog, ctl::kNoHandle);
  // The cores' output goes to the controller's folder, not to the path the window named.
  EXPECT_EQ(sim.files.at(state.protectedFolder + L"\\" + ctl::kCoreLogFileName).substr(0, 8), "VeskVPN:");
  EXPECT_EQ(sim.files.count(ctl::Utf8ToWide(kSingBoxLog)), 0u);
  EXPECT_EQ(state.tunAlias, L"VeskVPN");
  EXPECT_EQ(HiddenCommandsStartingWith(L"netsh interface ipv4 set dnsservers name=\"VeskVPN\"").size(), 1u);
  EXPECT_EQ(HiddenCommandsStartingWith(L"route add "),
            (std::vector<std::wstring>{L"route add 203.0.113.7 mask 255.255.255.255 192.168.1.1"}));
  EXPECT_EQ(state.physicalAlias, L"Ethernet");
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:2080");

  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, XrayStartRunsEveryStepAndStopUndoesThem) {
  Tun2socksCreatesItsAdapter();
  EncodableMap arguments = XrayArguments();
  arguments["socksHost"] = "192.168.1.20";
  arguments["socksUser"] = "User01";
  arguments["socksPass"] = "Pass02";
  arguments["applySystemProxy"] = true;
  // A 64-bit port: its low 32 bits are 2080.
  arguments["systemMixedPort"] = std::int64_t{0x100000000} + 2080;
  ASSERT_EQ(Call("startVpn", arguments), kConnected);

  const std::wstring bin = L"\"" + kBinDir;
  EXPECT_EQ(sim.CoreCommandLines(),
            (std::vector<std::wstring>{
                bin + L"\\xray.exe\" run -config \"" + RunningDocument() + L"\"",
                bin + L"\\tun2socks.exe\" -device tun://VeskVPN -proxy socks5://User01:Pass02@192.168.1.20:10808 -mtu "
                      L"1280 -tcp-auto-tuning"}));
  EXPECT_TRUE(state.defaultRouteAdded);
  EXPECT_EQ(state.bypassIps, (std::vector<std::wstring>{L"203.0.113.7"}));
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:2080");
  // The two pauses of the Xray path.
  EXPECT_GE(sim.nowMs, 1000u);

  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, MixedPortKindsAndDefaults) {
  const std::vector<std::pair<EncodableValue, std::wstring>> cases = {
      {EncodableValue(), L"127.0.0.1:7890"},
      {EncodableValue("2080"), L"127.0.0.1:7890"},
      {EncodableValue(std::int32_t{2080}), L"127.0.0.1:2080"},
      {EncodableValue(std::int64_t{2080}), L"127.0.0.1:2080"},
      {EncodableValue(std::int64_t{70000}), L"127.0.0.1:7890"},
      {EncodableValue(std::int64_t{-1}), L"127.0.0.1:7890"},
  };
  Tun2socksCreatesItsAdapter();
  for (const auto& [port, expected] : cases) {
    EncodableMap arguments = XrayArguments();
    arguments["applySystemProxy"] = true;
    if (!port.isNull()) arguments["systemMixedPort"] = port;
    ASSERT_EQ(Call("startVpn", arguments), kConnected);
    EXPECT_EQ(sim.RegistryText(L"ProxyServer"), expected) << port;
  }
  // A proxy flag that is no boolean counts as false.
  EncodableMap arguments = XrayArguments();
  arguments["applySystemProxy"] = "true";
  ASSERT_EQ(Call("startVpn", arguments), kConnected);
  EXPECT_FALSE(state.proxyApplied);
  EXPECT_FALSE(sim.RegistryText(L"ProxyServer"));
}

TEST_F(VpnChannelTest, AStartWhileConnectedTearsEverythingDownFirst) {
  Tun2socksCreatesItsAdapter();
  EncodableMap first = XrayArguments();
  first["applySystemProxy"] = true;
  ASSERT_EQ(Call("startVpn", first), kConnected);
  const ctl::Handle xray = state.xrayProcess;
  const ctl::Handle tun2socks = state.tun2socksProcess;
  const std::size_t launchesBefore = sim.launches.size();

  sim.interfaces.pop_back();  // tun2socks' adapter goes with it
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", SingBoxArguments()), kConnected);
  EXPECT_TRUE(sim.HasEnded(xray));
  EXPECT_TRUE(sim.HasEnded(tun2socks));
  EXPECT_FALSE(sim.IsHandleOpen(xray));
  EXPECT_EQ(state.xrayProcess, ctl::kNoHandle);
  EXPECT_FALSE(state.proxyApplied);
  EXPECT_FALSE(sim.RegistryText(L"ProxyServer"));
  // The old routes were deleted before sing-box was launched.
  std::vector<std::wstring> after;
  for (std::size_t i = launchesBefore; i < sim.launches.size(); ++i) after.push_back(sim.launches[i].commandLine);
  const auto routeDelete = std::find(after.begin(), after.end(), L"cmd.exe /c route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1");
  const auto singBox = std::find_if(after.begin(), after.end(),
                                    [](const std::wstring& l) { return l.find(L"sing-box.exe") != std::wstring::npos; });
  ASSERT_NE(routeDelete, after.end());
  EXPECT_LT(routeDelete, singBox);
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, BackendNameMustBeExactlySingbox) {
  const std::vector<std::pair<EncodableValue, bool>> cases = {
      {EncodableValue("singbox"), true}, {EncodableValue("SingBox"), false}, {EncodableValue("sing-box"), false},
      {EncodableValue(), false},         {EncodableValue(true), false},      {EncodableValue("xray"), false},
  };
  for (const auto& [backend, singBox] : cases) {
    sim.launches.clear();
    EncodableMap arguments = XrayArguments();
    arguments.erase("windowsVpnBackend");
    if (!backend.isNull()) arguments["windowsVpnBackend"] = backend;
    sim.Script(L"sing-box.exe", {.failCreate = true});
    sim.Script(L"xray.exe", {.failCreate = true});
    const MethodReply reply = Call("startVpn", arguments);
    EXPECT_EQ(reply, singBox ? Failure("sing_box_start_failed")
                             : FailureText("Failed to start xray. Run as Administrator and ensure bin\\xray.exe exists."))
        << backend;
    ExpectNothingLeft();
  }
}

TEST_F(VpnChannelTest, ServerAddressesFromTheListOrTheSingleKey) {
  Tun2socksCreatesItsAdapter();
  const std::vector<std::pair<const char*, EncodableMap>> cases = {
      {"list with an empty string",
       {{"vpnServerIpv4List", EncodableList{"", "203.0.113.7", 5, EncodableValue()}}, {"vpnServerIpv4", "198.51.100.1"}}},
      {"empty list and the single key", {{"vpnServerIpv4List", EncodableList{}}, {"vpnServerIpv4", "203.0.113.7"}}},
      {"list that is no list", {{"vpnServerIpv4List", "198.51.100.1"}, {"vpnServerIpv4", "203.0.113.7"}}},
      {"malformed entries are skipped", {{"vpnServerIpv4List", EncodableList{"203.0.113.7 & calc", "1.2.3"}},
                                         {"vpnServerIpv4", "203.0.113.7"}}},
  };
  for (const auto& [name, servers] : cases) {
    EncodableMap arguments = servers;
    arguments["configPath"] = kXrayConfig;
    arguments[EncodableValue(3)] = "a key that is no string";
    sim.launches.clear();
    ASSERT_EQ(Call("startVpn", arguments), kConnected) << name;
    EXPECT_EQ(state.bypassIps, (std::vector<std::wstring>{L"203.0.113.7"})) << name;
    EXPECT_EQ(HiddenCommandsStartingWith(L"route add "),
              (std::vector<std::wstring>{L"route add 203.0.113.7 mask 255.255.255.255 192.168.1.1"}))
        << name;
  }
}

TEST_F(VpnChannelTest, NoServerAddressOnEitherPath) {
  EncodableMap arguments = SingBoxArguments();
  arguments["vpnServerIpv4List"] = EncodableList{"", ""};
  EXPECT_EQ(Call("startVpn", arguments), Failure("invalid_args"));
  EXPECT_TRUE(sim.launches.empty());
  ExpectNothingLeft();

  // Xray: both cores start, then both are stopped again.
  arguments = XrayArguments();
  arguments["vpnServerIpv4List"] = EncodableList{"", ""};
  EXPECT_EQ(Call("startVpn", arguments),
            FailureText("vpnServerIpv4 / vpnServerIpv4List required (Frontend must resolve VLESS server IPv4)."));
  ASSERT_EQ(sim.CoreCommandLines().size(), 2u);
  EXPECT_NE(sim.CoreCommandLines()[1].find(L"tun2socks.exe"), std::wstring::npos);
  EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "TerminateProcess"), 2);
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, SingBoxThatExitsWhileTheAdapterIsAwaited) {
  sim.Script(L"sing-box.exe", {.exitCode = 1, .exitAfterPolls = 4});
  EXPECT_EQ(Call("startVpn", SingBoxArguments()), Failure("sing_box_exited", "exit=1"));
  // The log file was released, so the application can delete it.
  ExpectNothingLeft();
}

struct SingBoxFailure {
  const char* name;
  std::function<void()> arrange;
  MethodReply reply;
  bool launched;
};

TEST_F(VpnChannelTest, SingBoxFailuresBeforeAndAfterTheLaunch) {
  const std::vector<SingBoxFailure> cases = {
      {"sing-box.exe missing", [this] { sim.files.erase(kBinDir + L"\\sing-box.exe"); },
       Failure("sing_box_exe_missing"), false},
      {"sing-box.exe is a folder",
       [this] {
         sim.files.erase(kBinDir + L"\\sing-box.exe");
         sim.folders.insert(kBinDir + L"\\sing-box.exe");
       },
       Failure("sing_box_exe_missing"), false},
      {"wintun.dll missing", [this] { sim.files.erase(kBinDir + L"\\wintun.dll"); },
       Failure("wintun_dll_missing"), false},
      {"no gateway",
       [this] {
         sim.adapters[0].gateways.clear();
         sim.routes.clear();
         initialRoutes.clear();
       },
       Failure("no_ipv4_gateway"), false},
      {"creation fails", [this] { sim.Script(L"sing-box.exe", {.failCreate = true}); },
       Failure("sing_box_start_failed"), false},
      {"no adapter in 80 attempts", [] {}, Failure("tun_resolve_failed"), true},
  };
  for (const SingBoxFailure& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    c.arrange();
    EXPECT_EQ(Call("startVpn", SingBoxArguments()), c.reply);
    EXPECT_EQ(sim.CoreCommandLines().size(), c.launched ? 1u : 0u);
    ExpectNothingLeft();
  }
  // The adapter wait took its 80 attempts of 400 ms.
  EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "GetExitCodeProcess"), 80);
  EXPECT_EQ(sim.nowMs, 80u * 400u);
}

TEST_F(VpnChannelTest, XrayFailuresAndWhatTheyUndo) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    MethodReply reply;
    std::size_t coresLaunched;
  };
  const std::vector<Case> cases = {
      {"xray cannot start", [this] { sim.Script(L"xray.exe", {.failCreate = true}); },
       FailureText("Failed to start xray. Run as Administrator and ensure bin\\xray.exe exists."), 0},
      {"no physical interface", [this] { sim.bestInterface.reset(); },
       FailureText("No active network interface. Connect to Wi-Fi or Ethernet."), 1},
      {"tun2socks cannot start", [this] { sim.Script(L"tun2socks.exe", {.failCreate = true}); },
       FailureText("Failed to start tun2socks. Run as Administrator and ensure bin\\tun2socks.exe exists."), 1},
      {"no gateway",
       [this] {
         Tun2socksCreatesItsAdapter();
         sim.adapters[0].gateways.clear();
         sim.routes.clear();
         initialRoutes.clear();
       },
       Failure("no_ipv4_gateway"), 2},
      {"adapter never up", [this] { Tun2socksCreatesItsAdapter(win::kIfOperStatusDown); }, Failure("tun_interface_not_up"), 2},
      {"no default route",
       [this] {
         Tun2socksCreatesItsAdapter();
         sim.routeApiPresent = false;
         sim.routeCommandWorks = false;
         sim.netshRouteWorks = false;
       },
       Failure("ipv4_default_route_failed", "create_forward_err=127"), 2},
      {"route API refuses with access denied",
       [this] {
         Tun2socksCreatesItsAdapter();
         sim.createForwardError = win::kErrorAccessDenied;
         sim.routeCommandWorks = false;
         sim.netshRouteWorks = false;
       },
       Failure("ipv4_default_route_failed", "create_forward_err=5"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    c.arrange();
    EXPECT_EQ(Call("startVpn", XrayArguments()), c.reply);
    EXPECT_EQ(sim.CoreCommandLines().size(), c.coresLaunched);
    ExpectNothingLeft();
  }
}

TEST_F(VpnChannelTest, TunnelAdapterThatNeverComesUpGetsTenAddressAttempts) {
  Tun2socksCreatesItsAdapter(win::kIfOperStatusDown);
  EXPECT_EQ(Call("startVpn", XrayArguments()), Failure("tun_interface_not_up"));
  EXPECT_EQ(HiddenCommandsStartingWith(L"netsh interface ipv4 set address ").size(), 10u);
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, ConfigureTunnelFailureWithoutACodeIsUnknown) {
  ctl::ControllerState failed;
  EXPECT_EQ(ctl::ToResultMap(ctl::ConfigureTunnelFailure(failed)),
            EncodableValue(EncodableMap{{"connected", false}, {"vpnErrorCode", "vpn_route_unknown"}}));
  failed.lastFailureDetail = "create_forward_err=87";
  EXPECT_EQ(ctl::ToResultMap(ctl::ConfigureTunnelFailure(failed)),
            EncodableValue(EncodableMap{
                {"connected", false}, {"vpnErrorCode", "vpn_route_unknown"}, {"vpnErrorDetail", "create_forward_err=87"}}));
  failed.lastFailureCode = "tun_resolve_failed";
  failed.lastFailureDetail.clear();
  EXPECT_EQ(ctl::ToResultMap(ctl::ConfigureTunnelFailure(failed)),
            EncodableValue(EncodableMap{{"connected", false}, {"vpnErrorCode", "tun_resolve_failed"}}));
}

TEST_F(VpnChannelTest, SocksHostWithAQuoteIsIgnored) {
  Tun2socksCreatesItsAdapter();
  for (const char* host : {"10.0.0.5\"", "\"", "10.0.0.5\" -evil x"}) {
    sim.launches.clear();
    EncodableMap arguments = XrayArguments();
    arguments["socksHost"] = host;
    ASSERT_EQ(Call("startVpn", arguments), kConnected);
    ASSERT_EQ(sim.CoreCommandLines().size(), 2u);
    EXPECT_NE(sim.CoreCommandLines()[1].find(L" -proxy socks5://127.0.0.1:10808 "), std::wstring::npos);
  }
}

TEST_F(VpnChannelTest, SocksCredentialsThatCouldChangeTheCommandLineRefuseTun2socks) {
  Tun2socksCreatesItsAdapter();
  EncodableMap arguments = XrayArguments();
  arguments["socksUser"] = "user@evil";
  arguments["socksPass"] = "Pass02";
  EXPECT_EQ(Call("startVpn", arguments),
            FailureText("Failed to start tun2socks. Run as Administrator and ensure bin\\tun2socks.exe exists."));
  EXPECT_EQ(sim.CoreCommandLines().size(), 1u);
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, StopWhenNothingRunsMakesNoSystemCall) {
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  EXPECT_EQ(Call("stopVpn", EncodableValue("ignored")), MethodReply::success(false));
  EXPECT_TRUE(sim.calls.empty());
  EXPECT_TRUE(sim.launches.empty());
}

TEST_F(VpnChannelTest, TrafficStatsAreFourInt64Values) {
  const auto stats = [](std::int64_t rx, std::int64_t tx, std::int64_t rxp, std::int64_t txp) {
    return MethodReply::success(EncodableMap{{"rxBytes", rx}, {"txBytes", tx}, {"rxPackets", rxp}, {"txPackets", txp}});
  };
  const MethodReply none = Call("getVpnTrafficStats");
  EXPECT_EQ(none, stats(0, 0, 0, 0));
  // 64-bit on the wire even when small.
  EXPECT_TRUE(none.value.find("rxBytes")->is<std::int64_t>());

  // An adapter whose core is not ours, or not running, is never counted.
  AddTunnel();
  EXPECT_EQ(Call("getVpnTrafficStats"), stats(0, 0, 0, 0));
  sim.interfaces.pop_back();

  Tun2socksCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", XrayArguments()), kConnected);
  auto& row = sim.interfaces.back();
  ASSERT_EQ(row.alias, L"VeskVPN");
  row.inOctets = 5'000'000'000;
  row.outOctets = 3000;
  row.inUcastPkts = 40;
  row.outUcastPkts = 30;
  EXPECT_EQ(Call("getVpnTrafficStats", EncodableValue(1)), stats(5'000'000'000, 3000, 40, 30));
}

TEST(VpnChannelWithoutTunnelTest, AnswersTheContractWithoutTouchingAnything) {
  const auto call = [](const std::string& method, const EncodableValue& arguments = EncodableValue()) {
    std::vector<MethodReply> replies;
    ctl::HandleVpnCallWithoutTunnel(MethodCall(method, arguments),
                                    std::make_unique<MethodResult>([&](std::vector<std::uint8_t> envelope) {
                                      replies.push_back(StandardCodec::decodeEnvelope(envelope));
                                    }));
    EXPECT_EQ(replies.size(), 1u);
    return replies.at(0);
  };
  EXPECT_EQ(call("prepareVpn"), MethodReply::success("ready"));
  EXPECT_EQ(call("requestVpnPermission"), MethodReply::success("ready"));
  EXPECT_EQ(call("stopVpn"), MethodReply::success(false));
  EXPECT_EQ(call("getVpnTrafficStats"),
            MethodReply::success(EncodableMap{{"rxBytes", std::int64_t{0}},
                                              {"txBytes", std::int64_t{0}},
                                              {"rxPackets", std::int64_t{0}},
                                              {"txPackets", std::int64_t{0}}}));
  EXPECT_EQ(call("startVpn"), kConfigPathRequired);
  EXPECT_EQ(call("startVpn", EncodableMap{{"configPath", "C:\\c.json"}}), Failure("platform_unsupported"));
  EXPECT_EQ(call("StartVpn", EncodableMap{{"configPath", "C:\\c.json"}}), MethodReply::notImplemented());
}

// The document the window wrote is taken into the controller's folder under a fresh name, checked, and
// run from there; the window's file is gone at once, the copy with the tunnel.
TEST_F(VpnChannelTest, TheCoreRunsACheckedCopyInTheControllersFolder) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", SingBoxArguments()), kConnected);
  const std::wstring first = RunningDocument();
  EXPECT_EQ(first.rfind(state.protectedFolder + L"\\core-", 0), 0u) << ctl::WideToUtf8(first);
  EXPECT_EQ(sim.files.at(first), SingBoxTunnelDocument());
  EXPECT_EQ(sim.files.count(ctl::Utf8ToWide(kSingBoxConfig)), 0u);

  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", SingBoxArguments()), kConnected);
  EXPECT_NE(RunningDocument(), first);
  EXPECT_EQ(sim.files.count(first), 0u);
  const std::wstring second = RunningDocument();
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  EXPECT_EQ(sim.files.count(second), 0u);
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, ADocumentOfAnotherShapeStartsNothingAndLeavesTheRunningTunnelAlone) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", SingBoxArguments()), kConnected);
  const std::size_t launches = sim.launches.size();
  const auto filesBefore = sim.files.size();
  writeDocuments = false;
  std::string document = SingBoxTunnelDocument();
  const std::string level = "\"level\": \"info\"";
  document.replace(document.find(level), level.size(), "\"output\": \"C:\\\\Windows\\\\win.ini\"");
  sim.files[ctl::Utf8ToWide(kSingBoxConfig)] = document;
  const MethodReply refused = Call("startVpn", SingBoxArguments());
  ASSERT_EQ(refused.kind, MethodReply::Kind::Success);
  EXPECT_EQ(*refused.value.find("vpnErrorCode"), EncodableValue(ctl::kCoreDocumentRefused));
  EXPECT_EQ(sim.launches.size(), launches);
  EXPECT_TRUE(state.connected);
  // Nothing was written into the controller's folder; the refused file is not kept either.
  EXPECT_EQ(sim.files.size(), filesBefore);
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ExpectNothingLeft();
}

TEST_F(VpnChannelTest, TheCoresOutputIsReadBackTheLast200Lines) {
  EXPECT_EQ(Call("getCoreLog"), MethodReply::success(EncodableMap{{"lines", EncodableList{}}}));
  std::string log;
  for (int i = 1; i <= 250; ++i) log += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  sim.files[state.protectedFolder + L"\\" + ctl::kCoreLogFileName] = log + "unfinished";
  const MethodReply answer = Call("getCoreLog");
  const EncodableList* lines = answer.value.find("lines")->getIf<EncodableList>();
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->size(), ctl::kCoreLogLines);
  EXPECT_EQ(lines->front(), EncodableValue("line 52"));
  EXPECT_EQ((*lines)[198], EncodableValue("line 250"));
  EXPECT_EQ(lines->back(), EncodableValue("unfinished"));
}

TEST_F(VpnChannelTest, ThePhysicalInterfaceIsNamedNeverTheTunnel) {
  const auto alias = [](const std::string& name) { return MethodReply::success(EncodableMap{{"alias", name}}); };
  EXPECT_EQ(Call("getPhysicalInterface"), alias("Ethernet"));
  // While our tunnel carries the default route, the physical interface is still the answer.
  Tun2socksCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", XrayArguments()), kConnected);
  EXPECT_EQ(Call("getPhysicalInterface"), alias("Ethernet"));
  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  // No interface that is up with an IPv4 gateway: nothing to bind to.
  sim.adapters[0].operStatus = win::kIfOperStatusDown;
  EXPECT_EQ(Call("getPhysicalInterface"), alias(""));
}

}  // namespace
}  // namespace vesk::testing
