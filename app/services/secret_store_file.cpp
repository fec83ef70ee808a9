#include "app/services/secret_store_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace vesk {
namespace {

constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kOwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Keys are fixed names; anything that could leave the folder is refused rather than mapped.
void checkKey(const QString& key) {
  const bool plain = !key.isEmpty() && std::all_of(key.begin(), key.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
  });
  if (!plain) {
    throw AppError(
        QCoreApplication::translate("SecretStoreFile", "Недопустимый ключ хранилища: %1").arg(key));
  }
}

}  // namespace

SecretStoreFile::SecretStoreFile(QString directory) : directory_(std::move(directory)) {}

QString SecretStoreFile::defaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/secrets");
}

QString SecretStoreFile::pathFor(const QString& key) const { return directory_ + QLatin1Char('/') + key; }

QCoro::Task<std::optional<QString>> SecretStoreFile::read(QString key) {
  checkKey(key);
  QFile file(pathFor(key));
  if (!file.exists()) co_return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) throw AppError(file.errorString());
  co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<void> SecretStoreFile::write(QString key, QString value) {
  checkKey(key);
  if (!QDir().mkpath(directory_)) {
    throw AppError(
        QCoreApplication::translate("SecretStoreFile", "Не удалось создать папку %1").arg(directory_));
  }
  QFile::setPermissions(directory_, kOwnerOnlyFolder);
  // QSaveFile writes a temporary file created owner-only and renames it over the old one.
  QSaveFile file(pathFor(key));
  if (!file.open(QIODevice::WriteOnly)) throw AppError(file.errorString());
  file.setPermissions(kOwnerOnlyFile);
  file.write(value.toUtf8());
  if (!file.commit()) throw AppError(file.errorString());
  co_return;
}

QCoro::Task<void> SecretStoreFile::remove(QString key) {
  checkKey(key);
  QFile file(pathFor(key));
  if (file.exists() && !file.remove()) throw AppError(file.errorString());
  co_return;
}

}  // namespace vesk
