#pragma once

// The network journal on disk: <controller's protected folder>\network-journal.txt, replaced
// atomically at each change, removed by a complete teardown, and replayed by the next start when a
// host ended without one.

#include <string>
#include <vector>

#include "host/controller/controller_state.h"
#include "host/controller/network_journal.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr wchar_t kJournalFileName[] = L"network-journal.txt";
// The answer of a start whose journal could not be written before a change ("vpnErrorCode").
inline constexpr char kJournalWriteFailed[] = "journal_write_failed";

// <folder>\network-journal.txt; empty when the folder is unknown (empty).
std::wstring JournalPath(const std::wstring& folder);

// Written to a temporary file beside it, flushed, then renamed over the journal; an empty journal removes
// the file. False when it could not be written, always so without a folder. The folder is never created
// here: only a protected one (protected_folder.h) may hold the journal.
bool WriteJournal(SystemApi& api, const std::wstring& folder, const NetworkJournal& journal);
// True when no journal is left in the folder afterwards.
bool RemoveJournal(SystemApi& api, const std::wstring& folder);

// Writes the state's journal, into its protected folder, before the change it was just extended with.
// When that fails the change must not be made: the caller takes the entry back out, and the state
// remembers the failure (journalWriteFailed) so that the start undoes what it made and answers
// kJournalWriteFailed.
bool JournalBeforeChange(ControllerState& state, SystemApi& api);

// "route delete <destination> mask <mask> <gateway>": that route only, never another to the same address.
std::wstring RouteDeleteCommand(const NetworkJournal::Route& route);
// Of `routes`, those the IPv4 forward table holds now (destination, prefix length of the mask, next hop);
// all of them when the table cannot be read.
std::vector<NetworkJournal::Route> RoutesStillPresent(SystemApi& api, const std::vector<NetworkJournal::Route>& routes);

// Undoes what the journal in `folder` lists, acting only on what the controller itself makes:
// - a core is ended only while its id names a process with the recorded creation time whose image is
//   <binDir>\<core>.exe (letter case aside);
// - a route is deleted only when it is a server's host route or the tunnel's default route
//   (network_journal.h, IsControllerRoute); any other entry is left alone and named in one line;
// - the saved proxy values are written back and read back.
// Each result is read: a route must be gone from the table, a core ended, each proxy value read back as
// saved. The journal is removed only when every step verifiably succeeded; otherwise it is rewritten with
// what is left, for the next start. Without administrator rights nothing is touched and the journal stays
// as it is (one line says so). A journal that cannot be read is renamed aside with the time and nothing
// of it is run. One line per step or decision.
std::vector<std::string> ReplayJournal(SystemApi& api, const std::wstring& folder, const std::wstring& binDir);

}  // namespace vesk::controller
