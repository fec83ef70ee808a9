// Channel calls answered nested in the waits of a start or a teardown: the window thread keeps
// dispatching messages while the controller waits for commands and cores.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "host/controller/message_pump.h"
#include "host/controller/teardown_and_counters.h"
#include "host/controller/tunnel_network.h"
#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

// A stop answers success with the value false, also when it arrives nested in a start or in
// another teardown.
const MethodReply kStopped = MethodReply::success(false);
const MethodReply kCancelled = Failure("cancelled");

// Adds what the nested cases share: arguments that give a session several routes, so that a call
// can land between two route commands, and filters over the launches and nested replies recorded
// so far.
class NestedCallsTest : public VpnChannelTest {
 protected:
  EncodableMap SingBoxToThreeServers() const {
    EncodableMap arguments = SingBoxArguments();
    arguments["vpnServerIpv4List"] = EncodableList{"203.0.113.7", "203.0.113.8", "203.0.113.9"};
    arguments["applySystemProxy"] = true;
    return arguments;
  }

  // Pass the size of sim.launches taken before the step under test; launches from that index on
  // are counted.
  std::size_t CoresLaunchedAfter(std::size_t launches) const {
    std::size_t cores = 0;
    for (std::size_t i = launches; i < sim.launches.size(); ++i) {
      // rfind with position 0 matches only at the start of the line, so this is a prefix test.
      // Helper commands run through cmd.exe and are skipped; what remains counts as a core.
      if (sim.launches[i].commandLine.rfind(L"cmd.exe /c ", 0) != 0) ++cores;
    }
    return cores;
  }

  // Answers of one method among the nested ones.
  std::vector<NestedReply> NestedRepliesTo(const std::string& method) const {
    std::vector<NestedReply> replies;
    std::copy_if(nestedReplies.begin(), nestedReplies.end(), std::back_inserter(replies),
                 [&](const NestedReply& reply) { return reply.method == method; });
    return replies;
  }
};

TEST_F(NestedCallsTest, ASecondStopDuringATeardownWaitsForItAndRemovesEachRouteOnce) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", SingBoxToThreeServers()), kConnected);
  const std::size_t launchesBefore = sim.launches.size();

  // The second tap arrives while the first teardown waits for its first route command.
  CallDuringCommand(L"delete route 203.0.113.7", "stopVpn");
  EXPECT_EQ(Call("stopVpn"), kStopped);
  // Call returns once the outer teardown has finished, so this is the earliest time at which the
  // nested stop may have been answered.
  const std::uint64_t teardownEnded = sim.nowMs;

  ASSERT_EQ(nestedReplies.size(), 1u);
  EXPECT_EQ(nestedReplies[0].reply, kStopped);
  EXPECT_EQ(nestedReplies[0].atMs, teardownEnded);  // answered when the teardown had ended, not before
  std::vector<std::wstring> teardownCommands;
  for (std::size_t i = launchesBefore; i < sim.launches.size(); ++i) {
    teardownCommands.push_back(sim.launches[i].commandLine);
  }
  // Each server takes a netsh delete and then a route delete, so three servers give six lines. The
  // whole list is compared in order: a nested stop that ran a teardown of its own would show up as
  // repeated lines.
  const std::vector<std::wstring> expected = {
      L"cmd.exe /c netsh interface ipv4 delete route 203.0.113.7/32 \"Ethernet\" 192.168.1.1",
      L"cmd.exe /c route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1",
      L"cmd.exe /c netsh interface ipv4 delete route 203.0.113.8/32 \"Ethernet\" 192.168.1.1",
      L"cmd.exe /c route delete 203.0.113.8 mask 255.255.255.255 192.168.1.1",
      L"cmd.exe /c netsh interface ipv4 delete route 203.0.113.9/32 \"Ethernet\" 192.168.1.1",
      L"cmd.exe /c route delete 203.0.113.9 mask 255.255.255.255 192.168.1.1",
  };
  EXPECT_EQ(teardownCommands, expected);
  EXPECT_FALSE(ctl::FindTunnelAdapter(sim));  // the adapter went with its core
  ExpectNothingLeft();
}

struct StopDuringStart {
  const char* name;
  bool singBox;
  // Where the stop arrives: during the command whose line holds this text, or at this time.
  const wchar_t* duringCommand;
  // Simulated clock time, used only when duringCommand is null; the rows that name a command leave
  // it 0.
  std::uint64_t atMs;
  // The default route goes through the command fallback.
  bool routeApiMissing;
};

// The parameter comes in through WithParamInterface because NestedCallsTest is already a gtest
// fixture; TestWithParam would bring in a second ::testing::Test base.
class StopDuringStartTest : public NestedCallsTest, public ::testing::WithParamInterface<StopDuringStart> {};

TEST_P(StopDuringStartTest, CancelsTheStartWhichUndoesWhatItMadeAndAnswersCancelled) {
  const StopDuringStart& c = GetParam();
  if (c.singBox) {
    SingBoxCreatesItsAdapter(6);
  } else {
    Tun2socksCreatesItsAdapter();
  }
  sim.routeApiPresent = !c.routeApiMissing;
  if (c.duringCommand != nullptr) {
    // The stop is armed before the start is called, because Call returns only when the start is
    // over. From then on only messages dispatched inside the start's own waits can reach the
    // controller.
    CallDuringCommand(c.duringCommand, "stopVpn");
  } else {
    sim.PostMessageAt(c.atMs, NestedCall("stopVpn"));
  }
  EncodableMap arguments = c.singBox ? SingBoxToThreeServers() : XrayArguments();
  // Matters for the Xray rows; the sing-box arguments already ask for the system proxy. With it,
  // both kinds of start have the same extra setting to undo.
  arguments["applySystemProxy"] = true;

  EXPECT_EQ(Call("startVpn", arguments), kCancelled);
  ASSERT_EQ(nestedReplies.size(), 1u);
  EXPECT_EQ(nestedReplies[0].reply, kStopped);
  // Both flags have to be cleared on the cancelled path. Left set, startRunning would have the
  // next start refused, and cancelRequested would cancel it.
  EXPECT_FALSE(state.startRunning);
  EXPECT_FALSE(state.cancelRequested);
  EXPECT_FALSE(ctl::FindTunnelAdapter(sim));
  ExpectNothingLeft();

  // The cancellation holds for that start only.
  nestedReplies.clear();
  // The same arguments lead through the same commands again, so this also relies on the stop armed
  // above arriving only once.
  EXPECT_EQ(Call("startVpn", arguments), kConnected);
  EXPECT_EQ(Call("stopVpn"), kStopped);
  ExpectNothingLeft();
}

// The rows place the stop in timed pauses as well as in commands, early and late in both kinds of
// start. The last row also removes the route API, because only then is the default route made by a
// command that a stop can interrupt.
INSTANTIATE_TEST_SUITE_P(
    Moments, StopDuringStartTest,
    ::testing::Values(StopDuringStart{"SingBoxAdapterWait", true, nullptr, 500, false},
                      StopDuringStart{"SingBoxDnsCommand", true, L"set dnsservers", 0, false},
                      StopDuringStart{"SingBoxBypassRoute", true, L"route add 203.0.113.8", 0, false},
                      StopDuringStart{"XrayFirstPause", false, nullptr, 100, false},
                      StopDuringStart{"XrayAddressCommand", false, L"set address", 0, false},
                      StopDuringStart{"XrayDnsCommand", false, L"set dnsservers", 0, false},
                      StopDuringStart{"XrayHostRoute", false, L"route add 203.0.113.7", 0, false},
                      StopDuringStart{"XrayDefaultRouteCommand", false, L"add route 0.0.0.0/0", 0, true}),
    [](const ::testing::TestParamInfo<StopDuringStart>& info) { return info.param.name; });

TEST_F(NestedCallsTest, AStopDuringTheTeardownThatOpensARestartCancelsTheRestart) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", SingBoxToThreeServers()), kConnected);
  const std::size_t launchesBefore = sim.launches.size();
  // A start on a connected session first tears the old one down. The stop lands in that part,
  // before the new session has launched anything.
  CallDuringCommand(L"route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1", "stopVpn");
  EXPECT_EQ(Call("startVpn", SingBoxToThreeServers()), kCancelled);
  // The reply alone would not prove enough: a restart that launched its core and then undid it
  // would also answer cancelled. Zero launches shows that the cancellation was seen before the
  // launch.
  EXPECT_EQ(CoresLaunchedAfter(launchesBefore), 0u);
  ASSERT_EQ(nestedReplies.size(), 1u);
  EXPECT_EQ(nestedReplies[0].reply, kStopped);
  ExpectNothingLeft();
}

TEST_F(NestedCallsTest, AStartDuringATeardownIsRefusedAndStartsNothing) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", SingBoxToThreeServers()), kConnected);
  const std::size_t launchesBefore = sim.launches.size();
  // The nested start asks for the other kind of core, so nothing it launched could pass for part
  // of the session being torn down.
  CallDuringCommand(L"route delete 203.0.113.8 mask 255.255.255.255 192.168.1.1", "startVpn", EncodableValue(XrayArguments()));
  EXPECT_EQ(Call("stopVpn"), kStopped);
  ASSERT_EQ(nestedReplies.size(), 1u);
  // The refusal uses the already-running text although the work in progress is a stop: a start is
  // not queued behind a teardown, while a second stop waits for it.
  EXPECT_EQ(nestedReplies[0].reply, FailureText(ctl::kStartAlreadyRunningText));
  EXPECT_EQ(CoresLaunchedAfter(launchesBefore), 0u);
  ExpectNothingLeft();
}

TEST_F(NestedCallsTest, CallsDuringAStartAreAnsweredNestedAndASecondStartIsRefused) {
  SingBoxCreatesItsAdapter(6);
  std::vector<bool> coreRunning;
  for (const auto& [at, method, arguments] :
       std::vector<std::tuple<std::uint64_t, std::string, EncodableValue>>{
           {500, "getVpnTrafficStats", EncodableValue()},
           {900, "startVpn", EncodableValue(XrayArguments())},
           {1300, "prepareVpn", EncodableValue()}}) {
    // The init capture stores the finished call in the closure. The vector being looped over is
    // gone by the time the start dispatches these messages, so capturing the loop's names by
    // reference would leave them dangling.
    sim.PostMessageAt(at, [this, &coreRunning, call = NestedCall(method, arguments)] {
      // Sampled just before the call is made, to show that each one arrived after the core was
      // launched and not ahead of the start's real work.
      coreRunning.push_back(state.singboxProcess != ctl::kNoHandle);
      call();
    });
  }
  ASSERT_EQ(Call("startVpn", SingBoxArguments()), kConnected);

  ASSERT_EQ(nestedReplies.size(), 3u);
  // Traffic asked for in the middle of a start is answered with zero received bytes, not with an
  // error.
  EXPECT_EQ(nestedReplies[0].reply.value.find("rxBytes")->integer(), 0);
  EXPECT_EQ(nestedReplies[1].reply, FailureText(ctl::kStartAlreadyRunningText));
  EXPECT_EQ(nestedReplies[2].reply, MethodReply::success("ready"));
  EXPECT_EQ(coreRunning, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(sim.CoreCommandLines().size(), 1u);  // the refused start launched nothing
  EXPECT_FALSE(state.startRunning);
  // The refused start must not have disturbed the flag of the one that was running; a further
  // start on the connected session is accepted again.
  EXPECT_EQ(Call("startVpn", SingBoxArguments()), kConnected);
  EXPECT_EQ(Call("stopVpn"), kStopped);
  ExpectNothingLeft();
}

TEST_F(NestedCallsTest, AStartThatThrowsLeavesLaterStartsPossible) {
  int throwsLeft = 1;
  sim.Script(L"sing-box.exe", {.adapterAfterPolls = 3, .adapter = TunnelRow(), .onStart = [&] {
                                 // The first launch sees 1 and throws; the second sees 0 and goes
                                 // on normally. The counter is captured by reference, so it
                                 // carries over from one start to the next.
                                 if (throwsLeft-- > 0) throw std::runtime_error("out of memory");
                               }});
  std::vector<MethodReply> replies;
  const auto start = [&] {
    WriteDocumentFor(EncodableValue(SingBoxArguments()));
    // The handler is called directly with its own result object, so the test sees both the
    // exception and every envelope sent back.
    ctl::HandleVpnCall(state, sim, MethodCall("startVpn", EncodableValue(SingBoxArguments())),
                       std::make_unique<MethodResult>([&](std::vector<std::uint8_t> envelope) {
                         replies.push_back(StandardCodec::decodeEnvelope(envelope));
                       }));
  };
  EXPECT_THROW(start(), std::runtime_error);
  ASSERT_EQ(replies.size(), 1u);
  // The exception skips the normal answer, yet exactly one reply arrives, with the code for an
  // unanswered result. The caller on the channel is therefore not left waiting.
  EXPECT_EQ(replies[0].errorCode, MethodResult::kUnansweredCode);
  // The flag has to be cleared while the exception unwinds too, or the start below would be
  // refused as already running.
  EXPECT_FALSE(state.startRunning);
  start();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1], kConnected);
}

struct LeftoverAdapter {
  const char* name;
  bool singBox;
  const wchar_t* alias;
  // The start's own core makes its adapter too.
  bool coreMakesAdapter;
  MethodReply reply;
};

class LeftoverAdapterTest : public NestedCallsTest, public ::testing::WithParamInterface<LeftoverAdapter> {};

TEST_P(LeftoverAdapterTest, AnAdapterThatExistedBeforeTheLaunchIsNeverTaken) {
  const LeftoverAdapter& c = GetParam();
  // Left by an orphaned core, or another VPN's Wintun adapter: up and busy.
  auto& leftover = sim.AddInterface(30, c.alias, L"Wintun Userspace Tunnel", win::kIfOperStatusUp);
  leftover.inOctets = 999;
  // A copy, not a reference: it keeps the values for the comparison at the end, and a reference
  // into the interface list could become invalid when a core adds its own row.
  const ctl::InterfaceRow before = leftover;
  if (c.singBox) {
    if (c.coreMakesAdapter) {
      SingBoxCreatesItsAdapter();
    } else {
      // This core exits with code 1 and never makes an adapter. The start has to report that exit,
      // although an adapter named VeskVPN is already up and a lookup by name alone could take it
      // for the core's own.
      sim.Script(L"sing-box.exe", {.exitCode = 1, .exitAfterPolls = 3});
    }
  } else if (c.coreMakesAdapter) {
    // When this branch is not taken either, tun2socks gets no script and makes no adapter, so the
    // start has to fail with tun_interface_not_up instead of settling for OtherVPN.
    Tun2socksCreatesItsAdapter();
  }
  EXPECT_EQ(Call("startVpn", c.singBox ? SingBoxArguments() : XrayArguments()), c.reply);
  for (const ctl::ForwardRow& route : sim.routes) EXPECT_NE(route.interfaceIndex, before.interfaceIndex);
  // A command can name an adapter by alias or by index, so both forms are searched for; 30 is the
  // index given to the leftover above.
  for (const std::wstring& command : sim.HiddenCommands()) {
    EXPECT_EQ(command.find(L"OtherVPN"), std::wstring::npos) << ctl::WideToUtf8(command);
    EXPECT_EQ(command.find(L" IF 30"), std::wstring::npos) << ctl::WideToUtf8(command);
  }
  Call("stopVpn");
  EXPECT_EQ(sim.interfaces.back(), before);  // someone else's adapter is left as it was
  // Removed by hand so that the final check sees only what the session itself could have left.
  sim.interfaces.pop_back();
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverAdapterTest,
    ::testing::Values(
        LeftoverAdapter{"SingBoxThatExitsBesideAnOrphanedAdapter", true, L"VeskVPN", false,
                        Failure("sing_box_exited", "exit=1")},
        LeftoverAdapter{"Tun2socksWithoutAdapterBesideAnotherVpn", false, L"OtherVPN", false,
                        Failure("tun_interface_not_up")},
        LeftoverAdapter{"Tun2socksRoutesThroughItsOwnAdapterBesideAnotherVpn", false, L"OtherVPN", true, kConnected},
        LeftoverAdapter{"SingBoxUsesItsOwnAdapterBesideAnotherVpn", true, L"OtherVPN", true, kConnected}),
    [](const ::testing::TestParamInfo<LeftoverAdapter>& info) { return info.param.name; });

struct SessionEndDuringStart {
  const char* name;
  bool singBox;
  // When the exit teardown runs: during the command whose line holds this text (that many ms after it
  // started), or at this time.
  const wchar_t* afterCommand;
  // Counted from the start of the command, which is scripted to run 300 ms: 50 falls inside the
  // command, 350 falls 50 ms after its end.
  std::uint64_t delayMs;
  std::uint64_t atMs;
  // Scripts that take the place of the usual ones.
  std::function<void(SimulatedWindows&, const ctl::InterfaceRow& tunnel)> arrange;
};

class SessionEndDuringStartTest : public NestedCallsTest, public ::testing::WithParamInterface<SessionEndDuringStart> {};

// The window closes, the session ends or the console closes while a start waits: the exit teardown
// runs nested in that wait. The start must not go on and answer "connected" with nothing behind it,
// nor leave a journal of its later steps behind.
TEST_P(SessionEndDuringStartTest, NothingIsLeftAndTheStartAnswersNotConnected) {
  const SessionEndDuringStart& c = GetParam();
  // Runs ahead of the usual set-up below. Keep that order: the late-adapter row registers its own
  // script for tun2socks.exe here.
  if (c.arrange) c.arrange(sim, TunnelRow());
  if (c.singBox) {
    SingBoxCreatesItsAdapter(6);
  } else {
    Tun2socksCreatesItsAdapter();
  }
  int teardowns = 0;
  const auto sessionEnds = [this, &teardowns] {
    ++teardowns;
    ctl::StopAllBeforeExit(state, sim);
  };
  if (c.afterCommand != nullptr) {
    sim.Script(c.afterCommand, {.runMs = 300, .onStart = [this, sessionEnds, delay = c.delayMs,
                                                          fired = std::make_shared<bool>(false)] {
                                  // The text can match more than one launch. The flag sits behind
                                  // a shared_ptr so that copies of this closure share it, and only
                                  // the first match schedules the teardown.
                                  if (*fired) return;
                                  *fired = true;
                                  sim.PostMessageAt(sim.nowMs + delay, sessionEnds);
                                }});
  } else {
    sim.PostMessageAt(c.atMs, sessionEnds);
  }
  const MethodReply reply = Call("startVpn", c.singBox ? SingBoxToThreeServers() : XrayArguments());
  // Shows that the planned moment really fell inside the start. If it had been missed, the checks
  // below would be judging an undisturbed start.
  ASSERT_EQ(teardowns, 1);
  const EncodableValue* connected = reply.value.find("connected");
  ASSERT_NE(connected, nullptr);
  // Only the connected field is compared, since the rows end the start at different steps. A
  // missing field stops the test above, before the pointer is used.
  EXPECT_EQ(*connected, EncodableValue(false));
  EXPECT_FALSE(ctl::FindTunnelAdapter(sim));
  ExpectNothingLeft();
  EXPECT_EQ(sim.files.count(kJournal), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SessionEndDuringStartTest,
    ::testing::Values(
        SessionEndDuringStart{"SingBoxAdapterWait", true, nullptr, 0, 500, {}},
        SessionEndDuringStart{"SingBoxDnsCommand", true, L"set dnsservers", 50, 0, {}},
        SessionEndDuringStart{"SingBoxFirstRoute", true, L"route add 203.0.113.7", 50, 0, {}},
        SessionEndDuringStart{"SingBoxSecondRoute", true, L"route add 203.0.113.8", 50, 0, {}},
        SessionEndDuringStart{"SingBoxThirdRoute", true, L"route add 203.0.113.9", 50, 0, {}},
        SessionEndDuringStart{"XrayFirstPause", false, nullptr, 0, 100, {}},
        SessionEndDuringStart{"XraySecondPause", false, nullptr, 0, 700, {}},
        SessionEndDuringStart{"XrayAddressCommand", false, L"set address", 50, 0, {}},
        // The adapter comes up late: the start pauses between address attempts.
        SessionEndDuringStart{"XrayAddressPause", false, nullptr, 0, 1200,
                              [](SimulatedWindows& sim, const ctl::InterfaceRow& tunnel) {
                                sim.Script(L"tun2socks.exe", {.adapterAfterMs = 900, .adapter = tunnel});
                              }},
        SessionEndDuringStart{"XrayDnsCommand", false, L"set dnsservers", 50, 0, {}},
        SessionEndDuringStart{"XrayHostRoute", false, L"route add 203.0.113.7", 50, 0, {}},
        // The route API is missing and the commands do not make the route: the start checks for it.
        SessionEndDuringStart{"XrayDefaultRouteChecks", false, L"route add 0.0.0.0", 350, 0,
                              [](SimulatedWindows& sim, const ctl::InterfaceRow&) {
                                // With the API gone and both command forms failing, the default
                                // route never appears. The start is then still checking for it
                                // when the teardown comes, 350 ms after the command began.
                                sim.routeApiPresent = false;
                                sim.routeCommandWorks = false;
                                sim.netshRouteWorks = false;
                              }}),
    [](const ::testing::TestParamInfo<SessionEndDuringStart>& info) { return info.param.name; });

TEST_F(NestedCallsTest, TheExitTeardownStopsWaitingAtItsDeadlineAndEndsTheCoresDirectly) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", SingBoxToThreeServers()), kConnected);
  // Copied now because the teardown leaves the state idle, and the handle is still needed to ask
  // whether the core ended.
  const ctl::Handle core = state.singboxProcess;
  // Route commands that never return (a hung network stack).
  sim.Script(L"delete route", {.runMs = kNever});
  // Both word orders are needed: the netsh form of a removal says "delete route", the other form
  // says "route delete", and a teardown issues both for each server.
  sim.Script(L"route delete", {.runMs = kNever});
  const std::uint64_t began = sim.nowMs;
  ctl::StopAllBeforeExit(state, sim, 10000);
  // The slack of one slice allows for a wait already under way when the deadline passes.
  EXPECT_LE(sim.nowMs - began, 10000u + ctl::kPumpSliceMs);
  EXPECT_TRUE(sim.HasEnded(core));
  EXPECT_TRUE(state.IsIdle());
  // Once the host is ending no wait outlasts the deadline, also a later one.
  const std::uint64_t later = sim.nowMs;
  // PumpFor is given neither the state nor a deadline, so the limit set by the exit teardown has
  // to outlast that call. A request for 5000 ms then returns without moving the clock.
  ctl::PumpFor(sim, 5000);
  EXPECT_EQ(sim.nowMs, later);
}

}  // namespace
}  // namespace vesk::testing
