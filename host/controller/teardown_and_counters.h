#pragma once

// The tunnel adapter's traffic counters, and the controller's single teardown.

#include <cstdint>
#include <span>

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

struct TrafficCounters {
  bool found = false;
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  std::uint64_t rxPackets = 0;
  std::uint64_t txPackets = 0;
};

// The tunnel adapter's running totals (unicast packets); all zero when no adapter is found. The
// Wintun fallback skips adapters whose index is among `ignored` (those that were there before our core).
TrafficCounters ReadTrafficCounters(SystemApi& api, std::span<const std::uint32_t> ignored = {});

// Restores the proxy, removes the recorded routes, stops the cores and removes their configuration
// file, working on the record it
// took out of the state before its first command; then answers the "stopVpn" calls that waited for
// it. Safe in any state; with nothing recorded it makes no system call. Called while a teardown
// runs (nested in one of its waits) it returns at once: the running one undoes everything.
void StopAll(ControllerState& state, SystemApi& api);

// The exit teardown's overall limit. A normal teardown takes a fraction of a second per command; ten
// seconds cover a slow machine's handful of route commands, while a window that stays longer after
// "close" looks hung and Windows ends a session's programs soon after. What is not undone by then stays
// in the journal for the next start, and the job ends the cores with the host.
inline constexpr std::uint32_t kExitTeardownDeadlineMs = 10000;

// The teardown before the host ends (window closed, session end, console close), possibly nested in a
// wait of a running start: that start is cancelled (it undoes what it made since at its next check and
// answers "cancelled"), and from now on no wait of the host lasts beyond deadlineMs: commands are no
// longer waited for and the cores are ended without waiting for them.
void StopAllBeforeExit(ControllerState& state, SystemApi& api, std::uint32_t deadlineMs = kExitTeardownDeadlineMs);

// Answers false to each "stopVpn" that waited for a start or a teardown to end.
void AnswerWaitingStops(ControllerState& state);

}  // namespace vesk::controller
