#pragma once

// The controller's one process-wide record: everything it must remember between channel calls.
// Read and written only on the window thread; it owns every handle it holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/method_result.h"
#include "host/controller/network_journal.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

// What a start changed on the machine and the teardown must undo: cores, output file, route
// bookkeeping, saved proxy values. The teardown takes the whole record out before its first wait,
// so calls answered nested in that wait never see half of it.
struct TunnelRecord {
  Handle singboxProcess = kNoHandle;
  Handle xrayProcess = kNoHandle;
  Handle tun2socksProcess = kNoHandle;
  Handle singboxLog = kNoHandle;
  // The core configuration the start was given: it holds the user's VLESS id and the SOCKS password,
  // so the teardown removes it once the cores have stopped.
  std::wstring configPath;

  std::wstring tunAlias;
  std::wstring physicalAlias;
  std::wstring gatewayIp;
  std::vector<std::wstring> bypassIps;
  bool bypassRoutesAdded = false;
  bool defaultRouteAdded = false;
  bool defaultRouteViaApi = false;
  ForwardRow savedDefaultRoute;
  // The Xray path's IPv6 leak guard (ipv6_guard.h), as added.
  std::vector<ForwardRow> ipv6GuardRows;

  bool proxyApplied = false;
  bool proxySaved = false;
  std::uint32_t savedProxyEnable = 0;
  std::wstring savedProxyServer;
  std::wstring savedProxyOverride;
  std::uint32_t savedAutoDetect = 0;

  // Proxy mode (the core alone, no adapter): the core's name as its version named it ("xray",
  // "sing-box" or "v2ray"), what a report of its end says; empty in full-tunnel mode.
  std::string proxyCoreName;

  // The start answered "connected": true and no teardown has run since.
  bool connected = false;

  // Each change above as it is written down before it is made (journal_file.h).
  NetworkJournal journal;
  // A journal write failed, so its change was not made: the start undoes the rest and says so.
  bool journalWriteFailed = false;

  bool operator==(const TunnelRecord&) const = default;
};

// A core that ended by itself while connected.
struct CoreExit {
  std::string core;  // "sing-box", "xray", "tun2socks", or in proxy mode "v2ray"
  std::uint32_t exitCode = 0;
};

struct ControllerState : TunnelRecord {
  // The controller's protected folder (protected_folder.h): the journal and the cores' temporary files
  // live there. Set by whoever creates the controller (the window's host or the service); empty while
  // unknown, and then no journal can be written, so no change is made.
  std::wstring protectedFolder;

  // The registered channel object; storing a new one deletes the one held before.
  std::shared_ptr<void> vpnChannel;

  // The job the cores run in: created with the first core and never closed, so that the cores end
  // with this process however it ends.
  Handle coreJob = kNoHandle;

  // Interface indexes present just before the core that makes the tunnel adapter was started; an
  // adapter among them belongs to someone else (another VPN, or a core left behind).
  std::vector<std::uint32_t> interfacesBeforeLaunch;

  std::string lastFailureCode;
  std::string lastFailureDetail;

  // A "startVpn" is under way (its waits may answer further calls nested).
  bool startRunning = false;
  // A StopAll is under way.
  bool teardownRunning = false;
  // The watch is pinning the server routes to a new gateway (network_watch.h).
  bool repinRunning = false;
  // A "stopVpn" arrived while the start was running: the start stops at its next check.
  bool cancelRequested = false;
  // "stopVpn" calls that arrived nested; answered once the running start or teardown has ended.
  std::vector<std::unique_ptr<MethodResult>> waitingStops;
  // A core's end that the teardown followed; reported once by the next counters answer.
  std::optional<CoreExit> coreExit;
  // The server routes were pinned to a new gateway; reported once by the next counters answer.
  bool networkChanged = false;

  // True when no core, output file, route bookkeeping or proxy flag is held: what StopAll leaves.
  bool IsIdle() const;
};

// Holds a busy flag for its lifetime, also when an exception leaves the scope.
class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~ScopedFlag() { flag_ = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace vesk::controller
