#pragma once

#include <QSettings>

#include "app/desktop/autostart_entry.h"

namespace vesk {

// The value "VeskVPN" under the user's Run key: `"<program>" --minimized`, the path in native separators.
class RunKeyAutostart : public AutostartEntry {
 public:
  static constexpr char kRunKey[] = R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run)";
  static constexpr char kValueName[] = "VeskVPN";

  // `location` in `format`: the registry's Run key by default; tests give another key or an INI file.
  explicit RunKeyAutostart(QString location = QString::fromLatin1(kRunKey),
                           QSettings::Format format = QSettings::NativeFormat);

  std::optional<QString> command() const override;
  QString commandFor(const QString& program) const override;
  bool write(const QString& program) override;
  bool remove() override;

 private:
  QString location_;
  QSettings::Format format_;
};

}  // namespace vesk
