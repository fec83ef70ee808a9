#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "app/services/direct_domain_list.h"
#include "app/services/direct_program_list.h"
#include "app/services/routing_options.h"

namespace vesk {

// The user's routing choices kept beside the other plain values: the leak guard (on unless "false" is
// stored), Russian sites direct (off unless "true" is stored), and the sites and programs that go around the
// tunnel, each list a JSON array of strings in one value. A list that cannot be read, or holds an entry its
// editor would refuse, reads as empty, with one diagnostic line: never as "everything direct".
class RoutingPreferences {
 public:
  static constexpr auto kLeakGuardKey = "veskvpn_leak_guard";
  static constexpr auto kDirectRussianKey = "veskvpn_direct_russian";
  static constexpr auto kDirectDomainsKey = "veskvpn_direct_domains";
  static constexpr auto kDirectProgramsKey = "veskvpn_direct_programs";

  // Plain values in the INI file at `settingsFile` (the platform store when empty), as StorageService.
  explicit RoutingPreferences(QString settingsFile = {});

  bool leakGuard() const;
  void setLeakGuard(bool on);
  bool directRussian() const;
  void setDirectRussian(bool on);
  DirectDomainList directDomains() const;
  void setDirectDomains(const DirectDomainList& list);
  DirectProgramList directPrograms() const;
  void setDirectPrograms(const DirectProgramList& list);

  // The choices as the document builders read them; what a start finds itself (the physical interface,
  // geoip.dat) is left at its default.
  RoutingOptions options() const;

 private:
  bool readSwitch(const char* key, bool otherwise) const;
  void write(const char* key, const QString& value) const;
  // The stored array; empty when nothing is stored, none (after a diagnostic line) when it cannot be read.
  std::optional<QStringList> readList(const char* key) const;
  void writeList(const char* key, const QStringList& entries) const;

  QString settingsFile_;
};

}  // namespace vesk
