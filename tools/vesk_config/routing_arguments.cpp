#include "tools/vesk_config/routing_arguments.h"

#include <QRegularExpression>

namespace vesk::tools {
namespace {

const QString kLeakGuard = QStringLiteral("--leak-guard");
const QString kDirectRussian = QStringLiteral("--direct-ru");
const QString kDirectDomain = QStringLiteral("--direct-domain");
const QString kDirectProgram = QStringLiteral("--direct-program");
const QString kDirectInterface = QStringLiteral("--direct-interface");
const QString kGeoip = QStringLiteral("--geoip");

// A host name of ASCII labels, alone or after "*.": the forms the application stores.
bool isDirectDomain(const QString& value) {
  static const QRegularExpression form(
      QRegularExpression::anchoredPattern(QStringLiteral("(\\*\\.)?[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*")));
  return form.match(value).hasMatch();
}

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
  for (const QString& domain : args.values(kDirectDomain)) {
    if (!isDirectDomain(domain)) {
      throw UsageError{QStringLiteral("%1 takes NAME or *.NAME in ASCII (punycode), not \"%2\"")
                           .arg(kDirectDomain, domain)};
    }
    options.directDomains.append(domain);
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
