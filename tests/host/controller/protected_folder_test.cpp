// The controller's folders under ProgramData: made protected, never through a reparse point, and
// without one no change to the machine is made.

#include "host/controller/protected_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/controller/core_document_adoption.h"
#include "host/controller/journal_file.h"
#include "tests/host/controller/vpn_channel_fixture.h"

namespace vesk::testing {
namespace {

const std::wstring kServiceFolder = L"C:\\ProgramData\\VeskVPN";

TEST(ProtectedFolderTest, BothFoldersAreMadeProtectedAndAnExistingOneIsTakenOver) {
  SimulatedWindows machine;
  // Made earlier by any program of the user, with its own access rights.
  machine.folders.insert(kServiceFolder);
  const std::wstring folder = ctl::InProcessControllerFolder(machine);
  EXPECT_EQ(folder, kServiceFolder + L"\\" + machine.userSid);
  EXPECT_EQ(machine.protectedFolders, (std::set<std::wstring>{kServiceFolder, folder}));
  EXPECT_EQ(ctl::ServiceControllerFolder(machine), kServiceFolder);
}

TEST(ProtectedFolderTest, WhatCannotBeMadeProtectedGivesNoFolder) {
  struct Case {
    const char* name;
    std::function<void(SimulatedWindows&)> arrange;
  };
  const std::vector<Case> cases = {
      {"VeskVPN swapped for a mount point", [](SimulatedWindows& m) {
         m.folders.insert(kServiceFolder);
         m.reparsePoints.insert(kServiceFolder);
       }},
      {"the user's folder swapped for a mount point", [](SimulatedWindows& m) {
         const std::wstring folder = kServiceFolder + L"\\" + m.userSid;
         m.folders.insert(kServiceFolder);
         m.folders.insert(folder);
         m.reparsePoints.insert(folder);
       }},
      {"ProgramData itself redirected", [](SimulatedWindows& m) { m.reparsePoints.insert(L"C:\\ProgramData"); }},
      {"no administrator rights", [](SimulatedWindows& m) { m.elevated = false; }},
      {"ProgramData unknown", [](SimulatedWindows& m) { m.failingCalls.insert("GetProgramDataFolder"); }},
      {"the user's SID unknown", [](SimulatedWindows& m) { m.failingCalls.insert("GetCurrentUserSid"); }},
      {"a SID that would leave the folder", [](SimulatedWindows& m) { m.userSid = L"S-1-5-21-1\\..\\..\\Users"; }},
      {"a file where VeskVPN belongs", [](SimulatedWindows& m) { m.files[kServiceFolder] = ""; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedWindows machine;
    c.arrange(machine);
    EXPECT_EQ(ctl::InProcessControllerFolder(machine), L"");
    // Nothing under a reparse point was created or had its access rights changed.
    for (const std::wstring& folder : machine.protectedFolders) EXPECT_EQ(machine.reparsePoints.count(folder), 0u);
    EXPECT_EQ(machine.protectedFolders.count(kServiceFolder + L"\\" + machine.userSid), 0u);
  }
}

using ProtectedFolderStartTest = VpnChannelTest;

// Without a protected folder no journal can be written, so a start changes nothing and says why: without
// administrator rights (a portable folder without the service) that rights are needed.
TEST_F(ProtectedFolderStartTest, WithoutAProtectedFolderAStartChangesNothing) {
  for (const bool elevated : {true, false}) {
    for (const bool singBox : {true, false}) {
      SCOPED_TRACE(std::string(singBox ? "sing-box" : "xray") + (elevated ? ", elevated" : ", without rights"));
      FreshMachine();
      sim.elevated = elevated;
      state.protectedFolder.clear();
      EXPECT_EQ(Call("startVpn", singBox ? SingBoxArguments() : XrayArguments()),
                Failure(elevated ? ctl::kJournalWriteFailed : ctl::kElevationRequired));
      EXPECT_EQ(std::count(sim.calls.begin(), sim.calls.end(), "ResumeThread"), 0);
      EXPECT_TRUE(sim.HiddenCommands().empty());
      EXPECT_EQ(sim.registryWrites, 0);
      ExpectNothingLeft();
    }
  }
}

}  // namespace
}  // namespace vesk::testing
