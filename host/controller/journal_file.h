#pragma once

// The network journal on disk: <local application data>\VeskVPN\network-journal.txt, replaced
// atomically at each change, removed by a complete teardown, and replayed by the next host start
// when a host ended without one.

#include <string>
#include <vector>

#include "host/controller/network_journal.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr wchar_t kJournalFolderName[] = L"VeskVPN";
inline constexpr wchar_t kJournalFileName[] = L"network-journal.txt";

// Empty when the application-data folder is unknown.
std::wstring JournalPath(SystemApi& api);

// Written to a temporary file, flushed, then renamed over the journal; an empty journal removes the
// file. False when it could not be written.
bool WriteJournal(SystemApi& api, const NetworkJournal& journal);
void RemoveJournal(SystemApi& api);

// Undoes what a journal left behind lists: ends each recorded core that is still the same process,
// deletes each recorded route, restores the saved proxy values; then removes the journal. A journal
// that cannot be read is renamed aside with the time and nothing of it is run. One line per step.
std::vector<std::string> ReplayJournal(SystemApi& api);

}  // namespace vesk::controller
