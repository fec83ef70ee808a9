// The host ends without a teardown (a crash, a kill, a power cut) and the next start undoes what
// the journal lists: the machine is as it was before the first connect.

#include "host/controller/journal_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

const std::wstring kJournal = L"C:\\Users\\u\\AppData\\Local\\VeskVPN\\network-journal.txt";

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

  EncodableMap Arguments(bool singBox) const {
    EncodableMap arguments = singBox ? SingBoxArguments() : XrayArguments();
    arguments["vpnServerIpv4List"] = EncodableList{"203.0.113.7", "203.0.113.8"};
    arguments["applySystemProxy"] = true;
    return arguments;
  }

  void Start(bool singBox) {
    ctl::HandleVpnCall(state, sim, MethodCall("startVpn", EncodableValue(Arguments(singBox))),
                       std::make_unique<MethodResult>([](std::vector<std::uint8_t>) {}));
  }

  // The host process is gone; a new one starts with an empty record and replays the journal.
  std::vector<std::string> CrashAndRestart() {
    sim.beforeMove = nullptr;
    sim.EndHost();
    state = {};
    return ctl::ReplayJournal(sim);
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
  ASSERT_EQ(Call("startVpn", Arguments(c.singBox)), kConnected);
  ASSERT_EQ(sim.files.count(kJournal), 1u);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:7890");

  const std::vector<std::string> log = CrashAndRestart();
  ExpectMachineAsFound();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "journal: undoing what an earlier run left behind");
  EXPECT_EQ(log.back(), "journal: done");
  // A second start finds nothing to undo.
  EXPECT_TRUE(ctl::ReplayJournal(sim).empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, CrashWhileConnectedTest,
                         ::testing::Values(CrashCase{"SingBox", true, true, true},
                                           CrashCase{"SingBoxWithoutJob", true, true, false},
                                           CrashCase{"Xray", false, true, true},
                                           CrashCase{"XrayRouteCommands", false, false, true},
                                           CrashCase{"XrayWithoutJob", false, true, false}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

TEST_F(JournalReplayTest, ACrashDuringAnyJournalWriteOfAStartIsUndoneByTheNextStart) {
  for (const bool singBox : {true, false}) {
    int writes = 0;
    for (int crashAt = 1;; ++crashAt) {
      SCOPED_TRACE((singBox ? "sing-box, crash at write " : "xray, crash at write ") + std::to_string(crashAt));
      FreshMachine();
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
        Start(singBox);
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
    EXPECT_GE(writes, singBox ? 5 : 7);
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
    std::vector<std::string> log = ctl::ReplayJournal(sim);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("could not be undone; the journal keeps only those"), std::string::npos) << log.back();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("kept for the next start") != std::string::npos; }),
              static_cast<std::ptrdiff_t>(c.cores + c.routes));
    journal = ctl::ParseJournal(sim.files.at(kJournal));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->cores.size() + journal->routes.size(), c.cores + c.routes);

    c.allow(sim);
    if (c.hostRestarts) state = {};
    log = ctl::ReplayJournal(sim);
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
  sim.folders.insert(L"C:\\Users\\u\\AppData\\Local\\VeskVPN");
  sim.files[kJournal] = ctl::FormatJournal(journal);

  const std::vector<std::string> log = ctl::ReplayJournal(sim);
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
    sim.folders.insert(L"C:\\Users\\u\\AppData\\Local\\VeskVPN");
    sim.files[kJournal] = text;
    sim.launches.clear();
    sim.registryWrites = 0;
    sim.nowMs += 1000;
    const std::wstring aside = kJournal + L".unreadable-" + std::to_wstring(sim.GetSystemTimeAsFileTime());
    const std::vector<std::string> log = ctl::ReplayJournal(sim);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("unreadable; nothing of it was undone"), std::string::npos) << log[0];
    EXPECT_TRUE(sim.launches.empty());
    EXPECT_EQ(sim.registryWrites, 0);
    EXPECT_EQ(sim.files.count(kJournal), 0u);
    ASSERT_EQ(sim.files.count(aside), 1u);
    EXPECT_EQ(sim.files.at(aside), text);
  }
}

}  // namespace
}  // namespace vesk::testing
