/*
 * Stores one desktop's values as a small JSON document and checks it strictly when reading it
 * back. Writing goes through QSaveFile, so the former journal stays in place until the commit
 * succeeds. Reading gives a complete entry or nothing. An unset value is kept as null, which stays
 * distinct from an empty string.
 */
#include "host/linux/desktop_proxy_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <utility>

namespace vesk::linux_host {

namespace {

constexpr qint64 kSizeLimit = 64 * 1024;
// Counted in UTF-8 bytes, not characters: an é takes two.
constexpr std::size_t kValueLimit = 4096;
constexpr int kVersion = 1;

bool validValue(const nlohmann::json& value) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // A NUL would cut the value short on its way to the tool.
  return text.size() <= kValueLimit && text.find('\0') == std::string::npos;
}

}  // namespace

DesktopProxyJournal::DesktopProxyJournal(QString path) : path_(std::move(path)) {}

bool DesktopProxyJournal::exists() const {
  const QFileInfo info(path_);
  // A link whose target is gone does not count as existing, hence the second test. Reading refuses
  // links, and removal deletes the link itself, not its target.
  return info.exists() || info.isSymLink();
}

bool DesktopProxyJournal::write(const QString& desktop, const ProxySettingValues& values) const {
  nlohmann::ordered_json saved = nlohmann::ordered_json::object();
  for (const ProxySettingValue& setting : values) {
    saved[setting.key.toStdString()] = setting.value ? nlohmann::ordered_json(setting.value->toStdString())
                                                     : nlohmann::ordered_json(nullptr);
  }
  const nlohmann::ordered_json document = {
      {"version", kVersion}, {"desktop", desktop.toStdString()}, {"values", std::move(saved)}};
  const std::string text = document.dump(2) + "\n";

  if (!QDir().mkpath(QFileInfo(path_).absolutePath())) return false;
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // The user's own proxy addresses (KDE's may carry a name and password) are nobody else's business.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    file.cancelWriting();
    return false;
  }
  // The permissions were narrowed while the file was still empty. A short write drops the
  // temporary file and leaves the former journal as it was.
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

std::optional<DesktopProxyJournal::Entry> DesktopProxyJournal::read(const KnownKeys& known) const {
  const QFileInfo info(path_);
  if (info.isSymLink() || !info.isFile()) return std::nullopt;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // One byte more than the limit is requested: 65536 bytes pass, while a 65537th shows that the
  // file is too large without reading the rest.
  const QByteArray bytes = file.read(kSizeLimit + 1);
  if (bytes.size() > kSizeLimit) return std::nullopt;

  // With exceptions turned off, malformed text gives a discarded value, which the object test
  // below rejects.
  const nlohmann::json document = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto version = document.find("version");
  const auto desktop = document.find("desktop");
  const auto values = document.find("values");
  if (version == document.end() || !version->is_number_integer() || version->get<int>() != kVersion) {
    return std::nullopt;
  }
  if (desktop == document.end() || !desktop->is_string()) return std::nullopt;
  if (values == document.end() || !values->is_object()) return std::nullopt;

  Entry entry;
  entry.desktop = QString::fromStdString(desktop->get<std::string>());
  const auto keys = known.find(entry.desktop);
  if (keys == known.end()) return std::nullopt;
  // Every key once (the parser keeps one of repeated keys, so a repeat leaves another key missing).
  if (values->size() != static_cast<std::size_t>(keys->second.size())) return std::nullopt;
  // With the counts equal, finding each known key rules out unknown ones: for keys a and b, a
  // journal with a and c fails at b. The entry takes the order of the known list, not that of the
  // file.
  for (const QString& key : keys->second) {
    const auto value = values->find(key.toStdString());
    if (value == values->end() || !validValue(*value)) return std::nullopt;
    if (value->is_null()) {
      entry.values.push_back({key, std::nullopt});
    } else {
      entry.values.push_back({key, QString::fromStdString(value->get<std::string>())});
    }
  }
  return entry;
}

bool DesktopProxyJournal::remove() const {
  // A journal that is already absent counts as removed.
  return !exists() || QFile::remove(path_);
}

}  // namespace vesk::linux_host
