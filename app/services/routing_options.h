#pragma once

#include <QString>
#include <QStringList>

namespace vesk {

// What the user chose about traffic around the tunnel, as the document builders read it. Every field at its
// default gives the documents VeskVPN wrote before these choices existed, byte for byte.
struct RoutingOptions {
  // sing-box: strict routing (IPv6 and the system's DNS cannot leave around the adapter). The Xray path's guard
  // is made by the host (IPv6 routes onto the adapter) and does not change its document.
  bool leakGuard = false;
  // Names under .ru, .рф (xn--p1ai) and .su go direct, and Russian address ranges where the core ships them
  // (Xray with geoipAvailable).
  bool directRussian = false;
  // The user's own names, each already checked: "host.name" for that name alone, "*.suffix" for the suffix
  // and every name under it; ASCII (punycode) only. The builders still skip an entry that is no plain host
  // name (RoutingRules), so an empty or "*." entry never becomes a pattern that matches everything.
  QStringList directDomains{};
  // Absolute paths of programs whose traffic goes direct (sing-box only; the Xray path ignores them).
  QStringList directPrograms{};
  // Xray path: the physical interface the host found, by name; the direct outbound is bound to it so that
  // direct traffic never loops back into the tunnel. The Xray builder writes it, and requires it, exactly
  // when anyDirect() holds (also when only directPrograms are set); otherwise it is not read.
  QString directInterface{};
  // Xray path: geoip.dat lies beside the core, so "geoip:ru" may be named.
  bool geoipAvailable = false;

  // True when any traffic may leave outside the tunnel by the user's choice.
  bool anyDirect() const { return directRussian || !directDomains.isEmpty() || !directPrograms.isEmpty(); }
};

}  // namespace vesk
