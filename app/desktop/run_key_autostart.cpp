#include "app/desktop/run_key_autostart.h"

#include <QDir>

namespace vesk {

RunKeyAutostart::RunKeyAutostart(QString location, QSettings::Format format)
    : location_(std::move(location)), format_(format) {}

std::optional<QString> RunKeyAutostart::command() const {
  const QSettings key(location_, format_);
  const QVariant value = key.value(QLatin1String(kValueName));
  if (!value.isValid()) return std::nullopt;
  return value.toString();
}

QString RunKeyAutostart::commandFor(const QString& program) const {
  // A Windows path cannot hold a double quote, so quoting the whole path is enough for any folder name.
  return QLatin1Char('"') + QDir::toNativeSeparators(program) + QStringLiteral("\" ") +
         QLatin1String(kMinimizedArgument);
}

bool RunKeyAutostart::write(const QString& program) {
  QSettings key(location_, format_);
  key.setValue(QLatin1String(kValueName), commandFor(program));
  key.sync();
  return key.status() == QSettings::NoError;
}

bool RunKeyAutostart::remove() {
  QSettings key(location_, format_);
  key.remove(QLatin1String(kValueName));
  key.sync();
  return key.status() == QSettings::NoError;
}

}  // namespace vesk
