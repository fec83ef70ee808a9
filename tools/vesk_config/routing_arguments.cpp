#include "tools/vesk_config/routing_arguments.h"

#include "app/services/direct_domain_list.h"

namespace vesk::tools {
namespace {

const QString kLeakGuard = QStringLiteral("--leak-guard");
const QString kDirectRussian = QStringLiteral("--direct-ru");
const QString kDirectDomain = QStringLiteral("--direct-domain");
const QString kDirectProgram = QStringLiteral("--direct-program");
const QString kDirectInterface = QStringLiteral("--direct-interface");
const QString kGeoip = QStringLiteral("--geoip");

}  // namespace

QStringList RoutingArguments::valueOptions() const {
  return {kDirectDomain, core_ == Core::kSingBox ? kDirectProgram : kDirectInterface};
}

QStringList RoutingArguments::flags() const {
  QStringList flags = {kLeakGuard, kDirectRussian};
  if (core_ == Core::kXray) flags.append(kGeoip);
  return flags;
}

RoutingOptions RoutingArguments::read(const CommandArgs& args) const {
  RoutingOptions options;
  options.leakGuard = args.has(kLeakGuard);
  options.directRussian = args.has(kDirectRussian);
  // Checked as the settings' editor checks an entry, and stored in the same form.
  for (const QString& domain : args.values(kDirectDomain)) {
    const DirectDomainList::Checked checked = DirectDomainList::check(domain);
    if (!checked.refusal.isEmpty()) {
      throw UsageError{QStringLiteral("%1 takes NAME or *.NAME, not \"%2\": %3").arg(kDirectDomain, domain, checked.refusal)};
    }
    options.directDomains.append(checked.entry);
  }
  options.directPrograms = args.values(kDirectProgram);
  options.directInterface = args.value(kDirectInterface);
  options.geoipAvailable = args.has(kGeoip);
  return options;
}

QString RoutingArguments::usage() const {
  const QString common = QStringLiteral("[--leak-guard] [--direct-ru] [--direct-domain NAME]...");
  return core_ == Core::kSingBox ? common + QStringLiteral(" [--direct-program PATH]...")
                                 : common + QStringLiteral(" [--direct-interface NAME] [--geoip]");
}

}  // namespace vesk::tools
