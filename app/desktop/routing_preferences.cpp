#include "app/desktop/routing_preferences.h"

#include <QSettings>
#include <nlohmann/json.hpp>

#include "app/services/diagnostic_log.h"
#include "app/services/storage_service.h"

namespace vesk {

namespace {
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

void logUnreadable(const char* key, const char* why) {
  DiagnosticLog::add(
      QStringLiteral("settings.routing: %1 %2; taken as empty").arg(QLatin1String(key), QLatin1String(why)));
}
}  // namespace

RoutingPreferences::RoutingPreferences(QString settingsFile) : settingsFile_(std::move(settingsFile)) {}

bool RoutingPreferences::readSwitch(const char* key, bool otherwise) const {
  const QString stored =
      StorageService::openPlainSettings(settingsFile_)->value(QLatin1String(key)).toString();
  if (stored == kTrue) return true;
  if (stored == kFalse) return false;
  return otherwise;
}

void RoutingPreferences::write(const char* key, const QString& value) const {
  const auto settings = StorageService::openPlainSettings(settingsFile_);
  settings->setValue(QLatin1String(key), value);
  settings->sync();
}

std::optional<QStringList> RoutingPreferences::readList(const char* key) const {
  const QVariant stored = StorageService::openPlainSettings(settingsFile_)->value(QLatin1String(key));
  if (!stored.isValid()) return QStringList();
  const nlohmann::json array = nlohmann::json::parse(stored.toString().toStdString(), nullptr, false);
  if (!array.is_array()) {
    logUnreadable(key, "is no JSON array");
    return std::nullopt;
  }
  QStringList entries;
  for (const nlohmann::json& item : array) {
    if (!item.is_string()) {
      logUnreadable(key, "holds an item that is no string");
      return std::nullopt;
    }
    entries.push_back(QString::fromStdString(item.get<std::string>()));
  }
  return entries;
}

void RoutingPreferences::writeList(const char* key, const QStringList& entries) const {
  nlohmann::json array = nlohmann::json::array();
  for (const QString& entry : entries) array.push_back(entry.toStdString());
  write(key, QString::fromStdString(array.dump()));
}

bool RoutingPreferences::leakGuard() const {
  return readSwitch(kLeakGuardKey, true);
}
void RoutingPreferences::setLeakGuard(bool on) {
  write(kLeakGuardKey, on ? kTrue : kFalse);
}
bool RoutingPreferences::directRussian() const {
  return readSwitch(kDirectRussianKey, false);
}
void RoutingPreferences::setDirectRussian(bool on) {
  write(kDirectRussianKey, on ? kTrue : kFalse);
}

DirectDomainList RoutingPreferences::directDomains() const {
  const std::optional<QStringList> stored = readList(kDirectDomainsKey);
  if (!stored) return {};
  if (std::optional<DirectDomainList> list = DirectDomainList::fromEntries(*stored)) return *list;
  logUnreadable(kDirectDomainsKey, "holds an entry the editor refuses");
  return {};
}

void RoutingPreferences::setDirectDomains(const DirectDomainList& list) {
  writeList(kDirectDomainsKey, list.entries());
}

DirectProgramList RoutingPreferences::directPrograms() const {
  const std::optional<QStringList> stored = readList(kDirectProgramsKey);
  if (!stored) return {};
  if (std::optional<DirectProgramList> list = DirectProgramList::fromEntries(*stored)) return *list;
  logUnreadable(kDirectProgramsKey, "holds an entry the editor refuses");
  return {};
}

void RoutingPreferences::setDirectPrograms(const DirectProgramList& list) {
  writeList(kDirectProgramsKey, list.entries());
}

RoutingOptions RoutingPreferences::options() const {
  RoutingOptions options;
  options.leakGuard = leakGuard();
  options.directRussian = directRussian();
  options.directDomains = directDomains().entries();
  options.directPrograms = directPrograms().entries();
  return options;
}

}  // namespace vesk
