#pragma once

// The network journal on disk: <local application data>\VeskVPN\network-journal.txt, replaced
// atomically at each change, removed by a complete teardown, and replayed by the next host start
// when a host ended without one.

#include <string>
#include <vector>

#include "host/controller/controller_state.h"
#include "host/controller/network_journal.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr wchar_t kJournalFolderName[] = L"VeskVPN";
inline constexpr wchar_t kJournalFileName[] = L"network-journal.txt";
// The answer of a start whose journal could not be written before a change ("vpnErrorCode").
inline constexpr char kJournalWriteFailed[] = "journal_write_failed";

// Empty when the application-data folder is unknown.
std::wstring JournalPath(SystemApi& api);

// Written to a temporary file, flushed, then renamed over the journal; an empty journal removes the
// file. False when it could not be written.
bool WriteJournal(SystemApi& api, const NetworkJournal& journal);
void RemoveJournal(SystemApi& api);

// Writes the record's journal before the change it was just extended with. When that fails the change
// must not be made: the caller takes the entry back out, and the record remembers the failure
// (journalWriteFailed) so that the start undoes what it made and answers kJournalWriteFailed.
bool JournalBeforeChange(TunnelRecord& record, SystemApi& api);

// "route delete <destination> mask <mask> <gateway>": that route only, never another to the same address.
std::wstring RouteDeleteCommand(const NetworkJournal::Route& route);
// Of `routes`, those the IPv4 forward table holds now (destination, prefix length of the mask, next hop);
// all of them when the table cannot be read.
std::vector<NetworkJournal::Route> RoutesStillPresent(SystemApi& api, const std::vector<NetworkJournal::Route>& routes);

// Undoes what a journal left behind lists: ends each recorded core that is still the same process,
// deletes each recorded route, restores the saved proxy values. The journal is removed only when every
// core has ended and every route is verifiably gone; otherwise it is rewritten with what is left, for
// the next start. A journal that cannot be read is renamed aside with the time and nothing of it is run.
// One line per step.
std::vector<std::string> ReplayJournal(SystemApi& api);

}  // namespace vesk::controller
