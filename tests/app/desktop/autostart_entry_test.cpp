/*
 * Checks the two kinds of entry that start the program at login: a desktop file in an autostart
 * folder and a value in a settings store. The tests write an entry, read it back with command()
 * and compare it with commandFor(); for the desktop file, execArguments also undoes the escaping,
 * so that the resulting arguments are checked and not only the text. CountingEntry shows whether
 * repair() wrote anything or left a matching entry alone. The last test swaps the process-wide
 * entry and takes it back.
 */
#include "app/desktop/autostart_entry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "app/desktop/run_key_autostart.h"
#include "app/desktop/xdg_autostart.h"

namespace vesk {
namespace {

// The arguments of an Exec value as a launcher reads them: the string escapes of the file first, then the
// quoting of the Exec key (reserved characters only inside double quotes, `%%` for a literal `%`).
QStringList execArguments(const QString& stored) {
  // First layer, the string escapes of the file. An escape not listed here loses only its
  // backslash, so a stored `\\$` becomes `\$` and is left for the second pass. A lone backslash at
  // the very end is kept as it is.
  QString value;
  for (qsizetype i = 0; i < stored.size(); ++i) {
    if (stored[i] == u'\\' && i + 1 < stored.size()) {
      const QChar next = stored[++i];
      value += next == u'n'   ? QChar(u'\n')
               : next == u't' ? QChar(u'\t')
               : next == u'r' ? QChar(u'\r')
               : next == u's' ? QChar(u' ')
                              : next;
    } else {
      value += stored[i];
    }
  }
  QStringList arguments;
  QString current;
  // `any` tells an argument that has begun from a gap between arguments: a quoted empty string
  // still counts as an argument, while several spaces in a row add none.
  bool quoted = false, any = false;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (quoted) {
      if (c == u'"') {
        quoted = false;
      } else if (c == u'\\' && i + 1 < value.size()) {
        const QChar next = value[++i];
        // Inside quotes a backslash may stand only before these four characters. Another one fails
        // the test, but is still taken so that the rest of the line is read.
        EXPECT_TRUE(next == u'"' || next == u'`' || next == u'$' || next == u'\\')
            << "stray escape in " << stored.toStdString();
        current += next;
      } else if (c == u'%') {
        // A percent sign has to come doubled. `100%%` is read as `100%`, and the extra step of `i`
        // passes over the second sign.
        EXPECT_EQ(value.mid(i, 2), QStringLiteral("%%")) << stored.toStdString();
        current += c;
        ++i;
      } else {
        current += c;
      }
    } else if (c == u' ') {
      if (any) arguments << current;
      current.clear();
      any = false;
      // Skips the `any = true` at the end of the loop, which would turn the gap into an empty
      // argument.
      continue;
    } else if (c == u'"') {
      quoted = true;
    } else {
      EXPECT_FALSE(QStringLiteral("\t\n'\\><~|&;$*?#()`").contains(c))
          << "unquoted reserved character in " << stored.toStdString();
      current += c;
    }
    any = true;
  }
  EXPECT_FALSE(quoted) << stored.toStdString();
  // The last argument has no space after it, so it is added here.
  if (any) arguments << current;
  return arguments;
}

// Writes go through to the entry; counts them.
template <typename Entry>
class CountingEntry : public Entry {
 public:
  using Entry::Entry;
  // Also sees the writes that repair() makes, which is how the tests below tell a repair from a
  // check that changed nothing.
  bool write(const QString& program) override {
    ++writes;
    return Entry::write(program);
  }
  int writes = 0;
};

// The paths go from a plain one to a space with non-ASCII letters, then shell characters with a
// quote, a backslash and a percent sign, then a tab with command separators. Each has to come back
// as a single argument, followed by `--minimized`.
TEST(XdgAutostartTest, TheExecLineStartsExactlyTheProgramMinimizedWhateverItsPath) {
  const QString paths[] = {
      QStringLiteral("/usr/lib/veskvpn/veskvpn_app"),
      QStringLiteral("/home/анна/Vesk VPN/veskvpn_app"),
      QStringLiteral("/opt/a$HOME`id`/b\"c\\d/100%/veskvpn_app"),
      QStringLiteral("/opt/tab\there;rm -rf ~&/veskvpn_app"),
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  XdgAutostart entry(dir.filePath(QStringLiteral("autostart")));
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    ASSERT_TRUE(entry.write(path));
    const std::optional<QString> command = entry.command();
    ASSERT_TRUE(command.has_value());
    // command() gives the text as stored, with both layers of escaping still in it; execArguments
    // takes them off.
    EXPECT_EQ(*command, entry.commandFor(path));
    EXPECT_EQ(execArguments(*command), (QStringList{path, QStringLiteral("--minimized")}));
  }
  EXPECT_EQ(entry.commandFor(QStringLiteral("/opt/a b/veskvpn_app")),
            QStringLiteral("\"/opt/a b/veskvpn_app\" --minimized"));
  // Both layers at work: quoting turns `$` into `\$` and the file then doubles that backslash,
  // giving `\\$`. A backslash in the path becomes two by quoting and four in the file.
  EXPECT_EQ(entry.commandFor(QStringLiteral("/opt/$x\\y/v")),
            QStringLiteral("\"/opt/\\\\$x\\\\\\\\y/v\" --minimized"));
}

TEST(XdgAutostartTest, WritesAValidEntryRemovesItAndRepairsOneThatStartsAnotherProgram) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  CountingEntry<XdgAutostart> entry(dir.filePath(QStringLiteral("config/autostart")));
  EXPECT_EQ(entry.filePath(), dir.filePath(QStringLiteral("config/autostart/veskvpn.desktop")));
  EXPECT_FALSE(entry.command().has_value());
  // Removing an entry that does not exist counts as success.
  EXPECT_TRUE(entry.remove());

  const QString program = QStringLiteral("/usr/lib/veskvpn/veskvpn_app");
  // Nothing is stored yet, so repair() writes the entry. Neither `config` nor `autostart` exists
  // at this point, so the write has to make both folders.
  ASSERT_TRUE(entry.repair(program));
  EXPECT_EQ(entry.writes, 1);
  QFile file(entry.filePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  file.close();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), QStringLiteral("[Desktop Entry]"));
  for (const char* key :
       {"Type=Application", "Name=VeskVPN", "Exec=\"/usr/lib/veskvpn/veskvpn_app\" --minimized"})
    EXPECT_TRUE(lines.contains(QString::fromUtf8(key))) << key;

  // Up to date: left alone.
  ASSERT_TRUE(entry.repair(program));
  EXPECT_EQ(entry.writes, 1);
  // The program moved: the entry follows it.
  const QString moved = QStringLiteral("/opt/veskvpn/veskvpn_app");
  ASSERT_TRUE(entry.repair(moved));
  EXPECT_EQ(entry.writes, 2);
  // Both sides are compared as optionals, so a missing entry would fail here as well.
  EXPECT_EQ(entry.command(), entry.commandFor(moved));

  EXPECT_TRUE(entry.remove());
  EXPECT_FALSE(QFile::exists(entry.filePath()));
  EXPECT_FALSE(entry.command().has_value());
}

TEST(XdgAutostartTest, TheDefaultFolderIsTheAutostartFolderOfTheUsersConfiguration) {
  // The test entry point points XDG_CONFIG_HOME at a private folder.
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  ASSERT_FALSE(config.isEmpty());
  EXPECT_EQ(XdgAutostart().filePath(), config + QStringLiteral("/autostart/veskvpn.desktop"));
}

TEST(XdgAutostartTest, AFolderThatCannotBeMadeFailsTheWrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A plain file with the folder's name makes creating the folder fail for every user, where a
  // read-only parent folder would not stop an administrator.
  QFile blocker(dir.filePath(QStringLiteral("autostart")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  XdgAutostart entry(dir.filePath(QStringLiteral("autostart")));
  EXPECT_FALSE(entry.write(QStringLiteral("/usr/bin/veskvpn_app")));
  EXPECT_FALSE(entry.repair(QStringLiteral("/usr/bin/veskvpn_app")));
}

// The Run key's logic over an INI file standing in for the registry key (tests/win checks the registry).
TEST(RunKeyAutostartTest, WritesTheQuotedProgramWithMinimizedRemovesOnlyItsValueAndRepairs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString key = dir.filePath(QStringLiteral("run.ini"));
  // A value of another program under the same key, there to show at the end that remove() leaves
  // it alone. The temporary QSettings saves it when the statement ends, before the entry opens the
  // file.
  QSettings(key, QSettings::IniFormat).setValue(QStringLiteral("Other"), QStringLiteral("other.exe"));
  CountingEntry<RunKeyAutostart> entry(key, QSettings::IniFormat);
  EXPECT_FALSE(entry.command().has_value());

  const QString program = QStringLiteral("C:/Program Files/VeskVPN/veskvpn_app.exe");
  // Gives backslashes on Windows and leaves the path unchanged elsewhere, so the same expectation
  // holds on either platform.
  const QString expected = QDir::toNativeSeparators(program);
  EXPECT_EQ(entry.commandFor(program), QLatin1Char('"') + expected + QStringLiteral("\" --minimized"));
  ASSERT_TRUE(entry.repair(program));
  EXPECT_EQ(QSettings(key, QSettings::IniFormat).value(QStringLiteral("VeskVPN")).toString(),
            entry.commandFor(program));
  ASSERT_TRUE(entry.repair(program));
  // Still one write after two repairs: the second found the stored command equal to the wanted
  // one.
  EXPECT_EQ(entry.writes, 1);

  // A command left by a copy in another folder. It differs from commandFor(program), so the next
  // repair replaces it and the count goes to two.
  QSettings(key, QSettings::IniFormat)
      .setValue(QStringLiteral("VeskVPN"), QStringLiteral("\"D:\\old\\veskvpn_app.exe\" --minimized"));
  ASSERT_TRUE(entry.repair(program));
  EXPECT_EQ(entry.writes, 2);
  EXPECT_EQ(entry.command(), entry.commandFor(program));

  ASSERT_TRUE(entry.remove());
  // Opened only after the removal, so it reads the file as the entry left it.
  const QSettings after(key, QSettings::IniFormat);
  EXPECT_FALSE(after.contains(QStringLiteral("VeskVPN")));
  EXPECT_EQ(after.value(QStringLiteral("Other")).toString(), QStringLiteral("other.exe"));
}

TEST(AutostartEntryTest, TheProcessWideEntryIsTheInstalledOneUntilItIsTakenBack) {
  QTemporaryDir dir;
  XdgAutostart mine(dir.path());
  // Kept by address, so that the end of the test can show that the same object is back and not a
  // new one of the same type.
  AutostartEntry& platform = AutostartEntry::instance();
  AutostartEntry::setInstance(&mine);
  EXPECT_EQ(&AutostartEntry::instance(), &mine);
  // `mine` is a local object, so the process-wide pointer has to let go of it before the test
  // returns.
  AutostartEntry::setInstance(nullptr);
  EXPECT_EQ(&AutostartEntry::instance(), &platform);
#ifdef Q_OS_WIN
  EXPECT_NE(dynamic_cast<RunKeyAutostart*>(&platform), nullptr);
#else
  EXPECT_NE(dynamic_cast<XdgAutostart*>(&platform), nullptr);
#endif
}

}  // namespace
}  // namespace vesk
