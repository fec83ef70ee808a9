// The host ends without a teardown (a crash, a kill, a power cut) and the next start undoes what
// the journal lists: the machine is as it was before the first connect.

#include "host/controller/journal_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>

#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;


struct HostCrash {};

class JournalReplayTest : public VpnChannelTest {
 protected:
  void SetUp() override {
    VpnChannelTest::SetUp();
    sim.SetRegistryText(L"ProxyServer", L"corp:3128");
    sim.SetRegistryText(L"ProxyOverride", L"*.corp");
    sim.SetRegistryDword(L"ProxyEnable", 1);
    initialRegistry = sim.internetSettings;
  }

  // The Xray path with the leak guard also routes IPv6 onto its adapter.
  EncodableMap Arguments(bool singBox, bool leakGuard = false) const {
    EncodableMap arguments = singBox ? SingBoxArguments() : XrayArguments();
    arguments["vpnServerIpv4List"] = EncodableList{"203.0.113.7", "203.0.113.8"};
    arguments["applySystemProxy"] = true;
    if (leakGuard) arguments["leakGuard"] = true;
    return arguments;
  }

  void Start(bool singBox, bool leakGuard = false) {
    WriteDocumentFor(EncodableValue(Arguments(singBox, leakGuard)));
    ctl::HandleVpnCall(state, sim, MethodCall("startVpn", EncodableValue(Arguments(singBox, leakGuard))),
                       std::make_unique<MethodResult>([](std::vector<std::uint8_t>) {}));
  }

  // A new host process: an empty record, and the controller's folder as the host sets it.
  void NewHost() {
    state = {};
    state.protectedFolder = kControllerFolder;
  }

  // The host process is gone; a new one starts with an empty record and replays the journal.
  std::vector<std::string> CrashAndRestart() {
    sim.beforeMove = nullptr;
    sim.EndHost();
    NewHost();
    return ctl::ReplayJournal(sim, kControllerFolder, kBinDir);
  }

  void ExpectMachineAsFound() {
    ExpectNothingLeft();
    EXPECT_EQ(sim.files.count(kJournal), 0u);
  }
};

struct CrashCase {
  const char* name;
  bool singBox;
  bool routeApi;
  bool job;
  bool leakGuard = false;
};

class CrashWhileConnectedTest : public JournalReplayTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashWhileConnectedTest, TheNextStartUndoesEverything) {
  const CrashCase& c = GetParam();
  if (c.singBox) {
    SingBoxCreatesItsAdapter();
  } else {
    Tun2socksCreatesItsAdapter();
  }
  sim.routeApiPresent = c.routeApi;
  if (!c.job) sim.failingCalls.insert("CreateKillOnCloseJob");
  GiveThePhysicalInterfaceIpv6();
  initialRoutes = sim.routes;
  ASSERT_EQ(Call("startVpn", Arguments(c.singBox, c.leakGuard)), kConnected);
  ASSERT_EQ(sim.files.count(kJournal), 1u);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:7890");

  const std::vector<std::string> log = CrashAndRestart();
  ExpectMachineAsFound();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "journal: undoing what an earlier run left behind");
  EXPECT_EQ(log.back(), "journal: done");
  // A second start finds nothing to undo.
  EXPECT_TRUE(ctl::ReplayJournal(sim, kControllerFolder, kBinDir).empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, CrashWhileConnectedTest,
                         ::testing::Values(CrashCase{"SingBox", true, true, true},
                                           CrashCase{"SingBoxWithoutJob", true, true, false},
                                           CrashCase{"Xray", false, true, true},
                                           CrashCase{"XrayRouteCommands", false, false, true},
                                           CrashCase{"XrayWithoutJob", false, true, false},
                                           CrashCase{"XrayWithLeakGuard", false, true, true, true},
                                           CrashCase{"XrayWithLeakGuardWithoutJob", false, true, false, true}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

TEST_F(JournalReplayTest, ACrashDuringAnyJournalWriteOfAStartIsUndoneByTheNextStart) {
  struct Path {
    const char* name;
    bool singBox;
    bool leakGuard;
    int journalWrites;  // each core, route, the proxy values and the DNS change
  };
  for (const Path& path : {Path{"sing-box", true, false, 5}, Path{"xray", false, false, 7},
                           Path{"xray with the leak guard", false, true, 9}}) {
    const bool singBox = path.singBox;
    int writes = 0;
    for (int crashAt = 1;; ++crashAt) {
      SCOPED_TRACE(path.name + std::string(", crash at write ") + std::to_string(crashAt));
      FreshMachine();
      GiveThePhysicalInterfaceIpv6();
      initialRoutes = sim.routes;
      if (singBox) {
        SingBoxCreatesItsAdapter();
      } else {
        Tun2socksCreatesItsAdapter();
      }
      int moves = 0;
      sim.beforeMove = [&](const std::wstring&, const std::wstring& to) {
        if (to == kJournal && ++moves == crashAt) throw HostCrash{};
      };
      bool crashed = false;
      try {
        Start(singBox, path.leakGuard);
      } catch (const HostCrash&) {
        crashed = true;
      }
      if (!crashed) {
        writes = crashAt - 1;
        Call("stopVpn");
        ExpectMachineAsFound();
        break;
      }
      CrashAndRestart();
      ExpectMachineAsFound();
    }
    // Each core, route, the proxy values and the DNS change were written down first.
    EXPECT_GE(writes, path.journalWrites);
  }
}

TEST_F(JournalReplayTest, AStartWhoseJournalCannotBeWrittenChangesNothingOrUndoesWhatItMade) {
  for (const bool singBox : {true, false}) {
    int writes = 0;
    for (int failAt = 1;; ++failAt) {
      SCOPED_TRACE((singBox ? "sing-box, write " : "xray, write ") + std::to_string(failAt) + " fails");
      FreshMachine();
      if (singBox) {
        SingBoxCreatesItsAdapter();
      } else {
        Tun2socksCreatesItsAdapter();
      }
      // A full disk or a folder the user cannot write from that write on.
      int moves = 0;
      sim.beforeMove = [&](const std::wstring&, const std::wstring& to) {
        if (to == kJournal && ++moves == failAt) sim.failingCalls.insert("MoveFileExW");
      };
      const MethodReply reply = Call("startVpn", Arguments(singBox));
      if (reply == kConnected) {
        writes = failAt - 1;
        Call("stopVpn");
        break;
      }
      EXPECT_EQ(reply, Failure(ctl::kJournalWriteFailed));
      ExpectMachineAsFound();
      EXPECT_EQ(sim.files.count(kJournal + L".tmp"), 0u);
      if (failAt == 1) {
        // Before the first change: the core never ran and nothing else was touched.
        EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "ResumeThread"), 0);
        EXPECT_TRUE(sim.HiddenCommands().empty());
        EXPECT_EQ(sim.registryWrites, 0);
      }
      ASSERT_LT(failAt, 20);
    }
    EXPECT_GE(writes, singBox ? 5 : 7);
  }
}

struct Leftover {
  const char* name;
  bool singBox;
  std::function<void(SimulatedWindows&)> refuse;  // what the machine will not undo
  std::function<void(SimulatedWindows&)> allow;   // and then will
  bool hostRestarts;                              // allowing it took a new host
  std::size_t cores;
  std::size_t routes;
};

// A teardown or a replay removes the journal only once what it lists is verifiably gone; the rest is
// kept for the next start, and the replay's lines say so.
TEST_F(JournalReplayTest, WhatCouldNotBeUndoneStaysInTheJournalUntilItIs) {
  const std::vector<Leftover> cases = {
      {"a host route the route command will not delete", true,
       [](SimulatedWindows& m) {
         m.routeDeleteWorks = false;
         m.netshRouteWorks = false;
       },
       [](SimulatedWindows& m) {
         m.routeDeleteWorks = true;
         m.netshRouteWorks = true;
       },
       false, 0, 2},
      {"a core that does not end", false,
       [](SimulatedWindows&) {}, [](SimulatedWindows& m) { m.EndHost(); }, true, 1, 0},
  };
  for (const Leftover& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    if (c.singBox) {
      SingBoxCreatesItsAdapter();
    } else {
      sim.Script(L"xray.exe", {.endsAfterTerminateMs = kNever});
      Tun2socksCreatesItsAdapter();
    }
    ASSERT_EQ(Call("startVpn", Arguments(c.singBox)), kConnected);
    c.refuse(sim);
    EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
    ASSERT_EQ(sim.files.count(kJournal), 1u);
    auto journal = ctl::ParseJournal(sim.files.at(kJournal));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->cores.size(), c.cores);
    EXPECT_EQ(journal->routes.size(), c.routes);
    EXPECT_FALSE(journal->proxy);  // put back, so no longer listed
    if (c.cores != 0) EXPECT_EQ(journal->cores[0].name, "xray");

    // A replay that meets the same refusal keeps the same lines.
    std::vector<std::string> log = ctl::ReplayJournal(sim, kControllerFolder, kBinDir);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("could not be undone; the journal keeps only those"), std::string::npos) << log.back();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("kept for the next start") != std::string::npos; }),
              static_cast<std::ptrdiff_t>(c.cores + c.routes));
    journal = ctl::ParseJournal(sim.files.at(kJournal));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->cores.size() + journal->routes.size(), c.cores + c.routes);

    c.allow(sim);
    if (c.hostRestarts) NewHost();
    log = ctl::ReplayJournal(sim, kControllerFolder, kBinDir);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "journal: done");
    ExpectMachineAsFound();
  }
}

TEST_F(JournalReplayTest, TheJournalIsReplacedWholeAndRemovedByACompleteStop) {
  SingBoxCreatesItsAdapter();
  ASSERT_EQ(Call("startVpn", Arguments(true)), kConnected);
  const auto journal = ctl::ParseJournal(sim.files.at(kJournal));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->cores.size(), 1u);
  EXPECT_EQ(journal->cores[0].name, "sing-box");
  EXPECT_EQ(journal->cores[0].creationTime, sim.CreationTimeOf(state.singboxProcess));
  EXPECT_EQ(journal->routes.size(), 2u);
  ASSERT_TRUE(journal->proxy);
  EXPECT_EQ(journal->proxy->proxyServer, L"corp:3128");
  EXPECT_EQ(journal->dnsAliases, std::vector<std::wstring>{L"VeskVPN"});
  // Written beside and moved over, never rewritten in place.
  const auto writes = std::count_if(sim.calls.begin(), sim.calls.end(), [](const std::string& call) {
    return call.rfind("CreateFileW " + ctl::WideToUtf8(kJournal) + " ", 0) == 0;
  });
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(sim.files.count(kJournal + L".tmp"), 0u);

  EXPECT_EQ(Call("stopVpn"), MethodReply::success(false));
  ExpectMachineAsFound();
}

TEST_F(JournalReplayTest, OnlyTheSameProcessIsEndedNeverAReusedProcessId) {
  // A program of someone else's now runs under the recorded id; another recorded core has ended.
  sim.Script(L"editor.exe", {});
  ctl::ProcessInformation other;
  ASSERT_TRUE(sim.CreateProcessW(nullptr, L"editor.exe", false, 0, nullptr, nullptr, {}, other));
  ctl::NetworkJournal journal;
  journal.cores = {{"xray", sim.GetProcessId(other.process), sim.CreationTimeOf(other.process) + 1},
                   {"tun2socks", 999, 5}};
  sim.files[kJournal] = ctl::FormatJournal(journal);

  const std::vector<std::string> log = ctl::ReplayJournal(sim, kControllerFolder, kBinDir);
  EXPECT_FALSE(sim.HasEnded(other.process));
  EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "TerminateProcess"), 0);
  const std::vector<std::string> expected = {
      "journal: undoing what an earlier run left behind",
      "journal: core xray (pid 1) is another process now; left alone",
      "journal: core tun2socks (pid 999) has already ended",
      "journal: done",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(sim.files.count(kJournal), 0u);
}

TEST_F(JournalReplayTest, AnUnreadableJournalIsKeptAsideAndNothingOfItRuns) {
  const std::string valid = ctl::FormatJournal({.routes = {{{203, 0, 113, 7}, {255, 255, 255, 255}, {192, 168, 1, 1}}}});
  for (const std::string& text : {std::string("garbage"), valid + "route 1.2.3.4&calc 255.255.255.255 1.1.1.1\n",
                                  valid.substr(0, valid.size() - 1), std::string(ctl::kJournalMaxBytes + 1, '\n')}) {
    sim.files[kJournal] = text;
    sim.launches.clear();
    sim.registryWrites = 0;
    sim.nowMs += 1000;
    const std::wstring aside = kJournal + L".unreadable-" + std::to_wstring(sim.GetSystemTimeAsFileTime());
    const std::vector<std::string> log = ctl::ReplayJournal(sim, kControllerFolder, kBinDir);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("unreadable; nothing of it was undone"), std::string::npos) << log[0];
    EXPECT_TRUE(sim.launches.empty());
    EXPECT_EQ(sim.registryWrites, 0);
    EXPECT_EQ(sim.files.count(kJournal), 0u);
    ASSERT_EQ(sim.files.count(aside), 1u);
    EXPECT_EQ(sim.files.at(aside), text);
  }
}

// What the controller leaves behind when its host is killed: our xray from bin\, a server's host route
// through the gateway and the tunnel's default route, all in the journal.
const ctl::NetworkJournal::Route kServerRoute{{203, 0, 113, 7}, {255, 255, 255, 255}, {192, 168, 1, 1}};
const ctl::NetworkJournal::Route kTunnelDefaultRoute{{0, 0, 0, 0}, {0, 0, 0, 0}, {10, 252, 252, 1}};

ctl::ForwardRow RowOf(const ctl::NetworkJournal::Route& route, std::uint32_t index) {
  ctl::ForwardRow row;
  row.interfaceIndex = index;
  row.destination = route.destination;
  for (std::uint8_t byte : route.mask) row.prefixLength += static_cast<std::uint8_t>(std::popcount(byte));
  row.nextHop = route.gateway;
  return row;
}

class OwnLeftoversTest : public JournalReplayTest {
 protected:
  // Our leftovers on the machine and in `journal`; the routes there before them are what must remain.
  void LeaveOwnLeftovers() {
    AddTunnel();
    sim.routes.push_back(RowOf(kServerRoute, kPhysicalIndex));
    sim.routes.push_back(RowOf(kTunnelDefaultRoute, kTunnelIndex));
    for (const bool upperHalf : {false, true}) {
      sim.routes.push_back(Ipv6GuardRow(TunnelRow(), upperHalf));
      journal.ipv6Routes.push_back({upperHalf, TunnelRow().interfaceLuid});
    }
    ASSERT_TRUE(sim.CreateProcessW(nullptr, L"\"" + kBinDir + L"\\xray.exe\" run -config \"C:\\x.json\"", false, 0,
                                   nullptr, nullptr, {}, ourCore));
    sim.CloseHandle(ourCore.thread);
    journal.cores.push_back({"xray", sim.GetProcessId(ourCore.process), sim.CreationTimeOf(ourCore.process)});
    journal.routes.push_back(kServerRoute);
    journal.routes.push_back(kTunnelDefaultRoute);
  }

  bool Runs(std::uint32_t processId) {
    const ctl::Handle process = sim.OpenProcess(processId);
    std::uint32_t code = 0;
    const bool runs = process != ctl::kNoHandle && sim.GetExitCodeProcess(process, code) && code == win::kStillActive;
    if (process != ctl::kNoHandle) sim.CloseHandle(process);
    return runs;
  }

  std::uint32_t OurPid() { return sim.GetProcessId(ourCore.process); }

  ctl::ProcessInformation ourCore;
  ctl::NetworkJournal journal;
};

// The review's planted journals: each names something that is not ours beside our own leftovers.
TEST_F(OwnLeftoversTest, APlantedEntryIsNeverTouchedWhileOurOwnAreUndone) {
  struct Planted {
    const char* name;
    // Puts the foreign thing on the machine and into the journal; answers the line the replay must say.
    std::function<std::string()> plant;
    // Still as it was after the replay.
    std::function<bool()> untouched;
  };
  std::uint32_t foreignPid = 0;
  const std::vector<Planted> cases = {
      {"a process that is not our core, with the same id and creation time",
       [&] {
         foreignPid = sim.RunProgram(L"C:\\Windows\\explorer.exe");
         const ctl::Handle process = sim.OpenProcess(foreignPid);
         journal.cores.push_back({"xray", foreignPid, sim.CreationTimeOf(process)});
         sim.CloseHandle(process);
         return "journal: core xray (pid " + std::to_string(foreignPid) + ") runs a program other than our xray.exe; left alone";
       },
       [&] { return Runs(foreignPid); }},
      {"a program named like our core outside bin",
       [&] {
         foreignPid = sim.RunProgram(L"C:\\Users\\u\\Downloads\\xray.exe");
         const ctl::Handle process = sim.OpenProcess(foreignPid);
         journal.cores.push_back({"xray", foreignPid, sim.CreationTimeOf(process)});
         sim.CloseHandle(process);
         return "journal: core xray (pid " + std::to_string(foreignPid) + ") runs a program other than our xray.exe; left alone";
       },
       [&] { return Runs(foreignPid); }},
      {"the machine's default route",
       [&] {
         journal.routes.push_back({{0, 0, 0, 0}, {0, 0, 0, 0}, {192, 168, 1, 1}});
         return std::string("journal: left alone, not a route the controller adds: 0.0.0.0 mask 0.0.0.0 via 192.168.1.1");
       },
       [&] { return sim.routes == initialRoutes; }},
      {"another VPN's subnet",
       [&] {
         sim.routes.push_back(RowOf({{10, 8, 0, 0}, {255, 255, 255, 0}, {10, 8, 0, 1}}, 20));
         initialRoutes = sim.routes;
         journal.routes.push_back({{10, 8, 0, 0}, {255, 255, 255, 0}, {10, 8, 0, 1}});
         return std::string("journal: left alone, not a route the controller adds: 10.8.0.0 mask 255.255.255.0 via 10.8.0.1");
       },
       [&] { return sim.routes == initialRoutes; }},
      {"another VPN's IPv6 halves on its own adapter",
       [&] {
         const ctl::InterfaceRow other = sim.AddInterface(20, L"wg0", L"WireGuard Tunnel", win::kIfOperStatusUp);
         sim.routes.push_back(Ipv6GuardRow(other, false));
         initialRoutes = sim.routes;
         journal.ipv6Routes.push_back({false, other.interfaceLuid});
         return "journal: IPv6 route ::/1 on interface " + std::to_string(other.interfaceLuid) +
                " is on an adapter that is not a tunnel's; left alone";
       },
       [&] { return sim.routes == initialRoutes; }},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    journal = {};
    const std::string line = c.plant();
    LeaveOwnLeftovers();
    sim.files[kJournal] = ctl::FormatJournal(journal);

    const std::vector<std::string> log = ctl::ReplayJournal(sim, kControllerFolder, kBinDir);
    EXPECT_TRUE(c.untouched());
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end());
    // Ours are undone all the same: our core ended, our two routes gone and nothing else.
    EXPECT_FALSE(Runs(OurPid()));
    EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "TerminateProcess"), 1);
    EXPECT_EQ(sim.routes, initialRoutes);
    EXPECT_EQ(log.back(), "journal: done");
    EXPECT_EQ(sim.files.count(kJournal), 0u);
  }
}

TEST_F(OwnLeftoversTest, WithoutAdministratorRightsNothingIsTouchedAndTheJournalStaysByteForByte) {
  LeaveOwnLeftovers();
  journal.proxy = ctl::NetworkJournal::SavedProxy{0, L"", L"", 1};
  const std::string text = ctl::FormatJournal(journal);
  sim.files[kJournal] = text;
  const std::vector<ctl::ForwardRow> routes = sim.routes;
  sim.elevated = false;
  sim.calls.clear();

  const std::vector<std::string> log = ctl::ReplayJournal(sim, kControllerFolder, kBinDir);
  EXPECT_EQ(log, (std::vector<std::string>{"journal: not replayed without administrator rights; a journal an earlier "
                                           "run left stays as it is for a start that has them"}));
  EXPECT_EQ(sim.files.at(kJournal), text);
  // Nothing beside it either: not moved aside, no partial rewrite.
  EXPECT_EQ(std::count_if(sim.files.begin(), sim.files.end(),
                          [](const auto& file) { return file.first.rfind(kControllerFolder, 0) == 0; }),
            1);
  EXPECT_TRUE(Runs(OurPid()));
  EXPECT_EQ(sim.routes, routes);
  EXPECT_EQ(sim.registryWrites, 0);
  EXPECT_EQ(sim.launches.size(), 1u);  // our core, no command

  // With the rights, the same journal is undone.
  sim.elevated = true;
  EXPECT_EQ(ctl::ReplayJournal(sim, kControllerFolder, kBinDir).back(), "journal: done");
  EXPECT_FALSE(Runs(OurPid()));
}

// Each step's result is read; a step that did not take keeps its entry, and only its entry.
TEST_F(OwnLeftoversTest, AFailingStepKeepsItsEntryInTheJournal) {
  struct Failing {
    const char* name;
    std::function<void(SimulatedWindows&)> fail;
    std::string line;
    std::function<void(const ctl::NetworkJournal&)> expectKept;
    std::wstring binDir = kBinDir;
  };
  const std::vector<Failing> cases = {
      {"the route command exits having deleted nothing", [](SimulatedWindows& m) { m.routeDeleteWorks = false; },
       "journal: route 203.0.113.7 mask 255.255.255.255 via 192.168.1.1 could not be deleted; kept for the next start",
       [](const ctl::NetworkJournal& kept) {
         EXPECT_EQ(kept.routes, (std::vector<ctl::NetworkJournal::Route>{kServerRoute, kTunnelDefaultRoute}));
         EXPECT_TRUE(kept.cores.empty());
       }},
      {"the IPv6 routes cannot be deleted", [](SimulatedWindows& m) { m.failingCalls.insert("DeleteIpForwardEntry2"); },
       "journal: IPv6 route 8000::/1 on interface 33554444 could not be deleted; kept for the next start",
       [](const ctl::NetworkJournal& kept) {
         EXPECT_EQ(kept.ipv6Routes.size(), 2u);
         EXPECT_TRUE(kept.routes.empty());
         EXPECT_TRUE(kept.cores.empty());
       }},
      {"the core does not end", [](SimulatedWindows& m) { m.failingCalls.insert("TerminateProcess"); },
       "journal: core xray (pid 1) could not be ended; kept for the next start",
       [](const ctl::NetworkJournal& kept) {
         EXPECT_EQ(kept.cores.size(), 1u);
         EXPECT_TRUE(kept.routes.empty());
       }},
      {"the core's program cannot be read", [](SimulatedWindows& m) { m.failingCalls.insert("QueryFullProcessImageNameW"); },
       "journal: core xray (pid 1): its program could not be checked; left alone and kept for the next start",
       [](const ctl::NetworkJournal& kept) { EXPECT_EQ(kept.cores.size(), 1u); }},
      // BinDir without the program's path.
      {"the program's own folder is unknown", [](SimulatedWindows&) {},
       "journal: core xray (pid 1): its program could not be checked; left alone and kept for the next start",
       [](const ctl::NetworkJournal& kept) { EXPECT_EQ(kept.cores.size(), 1u); }, L"\\bin"},
      {"the registry refuses the write-back", [](SimulatedWindows& m) { m.failingCalls.insert("RegSetValueExW"); },
       "journal: the user's proxy settings could not be restored; kept for the next start",
       [](const ctl::NetworkJournal& kept) {
         ASSERT_TRUE(kept.proxy);
         EXPECT_EQ(kept.proxy->proxyServer, L"corp:3128");
         EXPECT_TRUE(kept.cores.empty() && kept.routes.empty());
       }},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    journal = {};
    LeaveOwnLeftovers();
    // The controller's own proxy values are still in place; the journal holds the user's.
    sim.SetRegistryText(L"ProxyServer", L"127.0.0.1:7890");
    journal.proxy = ctl::NetworkJournal::SavedProxy{1, L"corp:3128", L"*.corp", 0};
    sim.files[kJournal] = ctl::FormatJournal(journal);
    c.fail(sim);

    const std::vector<std::string> log = ctl::ReplayJournal(sim, kControllerFolder, c.binDir);
    EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end());
    EXPECT_NE(log.back().find("could not be undone; the journal keeps only those"), std::string::npos) << log.back();
    ASSERT_EQ(sim.files.count(kJournal), 1u);
    const auto kept = ctl::ParseJournal(sim.files.at(kJournal));
    ASSERT_TRUE(kept);
    c.expectKept(*kept);

    // Once the machine lets it, the next start finishes the job.
    sim.routeDeleteWorks = true;
    sim.failingCalls.clear();
    EXPECT_EQ(ctl::ReplayJournal(sim, kControllerFolder, kBinDir).back(), "journal: done");
    EXPECT_EQ(sim.files.count(kJournal), 0u);
    EXPECT_EQ(sim.routes, initialRoutes);
    EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"corp:3128");
  }
}

}  // namespace
}  // namespace vesk::testing
