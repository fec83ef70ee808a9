#include "app/desktop/xdg_autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace vesk {

namespace {
const QString kExecKey = QStringLiteral("Exec=");
const QString kEntryHead = QStringLiteral(
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=VeskVPN\n"
    "Terminal=false\n"
    "X-GNOME-Autostart-enabled=true\n");

QString defaultFolder() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The base directory must be absolute; a relative one is to be ignored.
  if (config.isEmpty() || QDir::isRelativePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart");
}
}  // namespace

XdgAutostart::XdgAutostart(QString folder)
    : folder_(folder.isEmpty() ? defaultFolder() : std::move(folder)) {}

QString XdgAutostart::filePath() const {
  return folder_ + QLatin1Char('/') + QLatin1String(kFileName);
}

QString XdgAutostart::quotedExecArgument(const QString& argument) {
  QString quoted = QStringLiteral("\"");
  for (const QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += QLatin1Char('\\');
    if (c == u'%') quoted += QLatin1Char('%');
    quoted += c;
  }
  return quoted + QLatin1Char('"');
}

QString XdgAutostart::escapedStringValue(const QString& value) {
  QString escaped;
  for (const QChar c : value) {
    if (c == u'\\')
      escaped += QStringLiteral("\\\\");
    else if (c == u'\n')
      escaped += QStringLiteral("\\n");
    else if (c == u'\t')
      escaped += QStringLiteral("\\t");
    else if (c == u'\r')
      escaped += QStringLiteral("\\r");
    else
      escaped += c;
  }
  return escaped;
}

QString XdgAutostart::commandFor(const QString& program) const {
  return escapedStringValue(quotedExecArgument(program) + QLatin1Char(' ') +
                            QLatin1String(kMinimizedArgument));
}

std::optional<QString> XdgAutostart::command() const {
  QFile file(filePath());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  // The entry is ours and small; anything longer is not read whole.
  constexpr qint64 kMaxSize = 64 * 1024;
  const QStringList lines = QString::fromUtf8(file.read(kMaxSize)).split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    if (line.startsWith(kExecKey)) return line.mid(kExecKey.size());
  }
  return QString();
}

bool XdgAutostart::write(const QString& program) {
  if (!QDir().mkpath(folder_)) return false;
  QSaveFile file(filePath());
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write((kEntryHead + kExecKey + commandFor(program) + QLatin1Char('\n')).toUtf8());
  return file.commit();
}

bool XdgAutostart::remove() {
  QFile file(filePath());
  return !file.exists() || file.remove();
}

}  // namespace vesk
