#pragma once

#include "app/desktop/autostart_entry.h"

namespace vesk {

// veskvpn.desktop in the XDG autostart folder, its Exec line quoted by the Desktop Entry rules.
class XdgAutostart : public AutostartEntry {
 public:
  static constexpr char kFileName[] = "veskvpn.desktop";

  // `folder`: $XDG_CONFIG_HOME/autostart (~/.config/autostart without it) when empty.
  explicit XdgAutostart(QString folder = {});

  QString filePath() const;
  std::optional<QString> command() const override;
  QString commandFor(const QString& program) const override;
  bool write(const QString& program) override;
  bool remove() override;

  // `argument` as one argument of an Exec value, before the string escapes of the file: in double quotes
  // with `"`, `` ` ``, `$` and `\` escaped, and `%` doubled.
  static QString quotedExecArgument(const QString& argument);
  // `value` as a string value of the file: `\`, newline, tab and carriage return as escapes.
  static QString escapedStringValue(const QString& value);

 private:
  QString folder_;
};

}  // namespace vesk
