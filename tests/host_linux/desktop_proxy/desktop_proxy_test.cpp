// The desktop proxy setting against the real tools: whatever happens, the user's values come back as found.
#include "host/linux/desktop_proxy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "tests/host_linux/desktop_proxy/desktop_proxy_fixture.h"

namespace vesk::linux_host::testing {
namespace {

// The HTTP port comes first, then the SOCKS port. They differ so that mixing them up shows in
// expectPointsAtTarget.
constexpr DesktopProxyTarget kTarget{18080, 11080};
// The arguments of the signal that tells running KDE programs to read their proxy settings again,
// as the recording dbus-send logs them.
constexpr char kReparse[] =
    "--session --type=signal /KIO/Scheduler org.kde.KIO.Scheduler.reparseSlaveConfiguration string:";
// Compared as text with what `gsettings get` prints, so the quotes and the space after each comma
// count.
constexpr char kGnomeIgnoreHosts[] =
    "['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '*.local']";

enum class Desktop { kGnome, kKde };

// What apply returns when it has changed this desktop; "none" is the answer when it changed
// nothing or put everything back.
const char* answerFor(Desktop desktop) {
  return desktop == Desktop::kGnome ? "gnome" : "kde";
}
QString xdgFor(Desktop desktop) {
  return desktop == Desktop::kGnome ? QStringLiteral("GNOME") : QStringLiteral("KDE");
}

// Adds to the sandbox what the tests share for both desktops: a user's starting values, a
// snapshot, and a check of the applied state. The parameterised fixtures below inherit it, so each
// case works in a session of its own.
class Session : public DesktopSandbox {
 public:
  // A user who runs a proxy of their own: values that differ from the defaults, odd characters, keys that are
  // not there at all (KDE), keys apply never touches.
  void setUsersOwnProxy(Desktop desktop) const {
    if (desktop == Desktop::kGnome) {
      const QString base = QStringLiteral("org.gnome.system.proxy");
      gsettingsSet(base, QStringLiteral("mode"), QStringLiteral("'auto'"));
      // Not among the keys that expectPointsAtTarget looks at; it is here so that the snapshots
      // show whether it survives.
      gsettingsSet(base, QStringLiteral("autoconfig-url"),
                   QStringLiteral("'http://wpad.corp.example/wpad.dat'"));
      gsettingsSet(base, QStringLiteral("ignore-hosts"), QStringLiteral("['corp.example', '10.1.0.0/16']"));
      // The host contains an apostrophe, so it has to be written in double quotes. Putting it back
      // with a fixed quoting style would break it.
      gsettingsSet(base + ".http", QStringLiteral("host"), QStringLiteral("\"proxy'corp\""));
      gsettingsSet(base + ".http", QStringLiteral("port"), QStringLiteral("3128"));
      gsettingsSet(base + ".socks", QStringLiteral("host"), QStringLiteral("'socks.corp.example'"));
      gsettingsSet(base + ".socks", QStringLiteral("port"), QStringLiteral("1080"));
    } else {
      // httpsProxy and socksProxy are absent, so restoring has to remove them again, not leave
      // them empty. NoProxyFor starts with a dash, which a command-line tool could take for an
      // option, and the [Cache] group must come through unchanged.
      writeKioslaverc(
          "[Cache]\nCacheSize=1024\n\n"
          "[Proxy Settings]\n"
          "NoProxyFor=-x,.corp.example\n"
          "Proxy Config Script=http://wpad.corp.example/wpad.dat\n"
          "ProxyType=2\n"
          "ReversedException=true\n"
          "httpProxy=http://corp.example 3128\n");
    }
  }

  Snapshot snapshot(Desktop desktop) const {
    return desktop == Desktop::kGnome ? gnomeSnapshot() : kdeSnapshot();
  }

  void expectPointsAtTarget(Desktop desktop) const {
    if (desktop == Desktop::kGnome) {
      const QString base = QStringLiteral("org.gnome.system.proxy");
      EXPECT_EQ(gsettingsGet(base, "mode"), "'manual'");
      EXPECT_EQ(gsettingsGet(base, "ignore-hosts"), kGnomeIgnoreHosts);
      // HTTP and HTTPS share one port, 18080; only SOCKS has its own.
      for (const char* protocol : {".http", ".https"}) {
        EXPECT_EQ(gsettingsGet(base + protocol, "host"), "'127.0.0.1'") << protocol;
        EXPECT_EQ(gsettingsGet(base + protocol, "port"), "18080") << protocol;
      }
      EXPECT_EQ(gsettingsGet(base + ".socks", "host"), "'127.0.0.1'");
      EXPECT_EQ(gsettingsGet(base + ".socks", "port"), "11080");
    } else {
      const Snapshot now = kdeSnapshot();
      const QString group = QStringLiteral("[Proxy Settings]");
      // at() throws when the key is missing, which fails the test just as a wrong value does.
      EXPECT_EQ(now.at(group + "ProxyType"), "1");
      EXPECT_EQ(now.at(group + "ReversedException"), "false");
      // The same exceptions as for GNOME but in KDE's form: commas without spaces, and .local in
      // place of *.local.
      EXPECT_EQ(now.at(group + "NoProxyFor"),
                "localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,.local");
      // KDE stores the port after a space, not after a colon.
      EXPECT_EQ(now.at(group + "httpProxy"), "http://127.0.0.1 18080");
      EXPECT_EQ(now.at(group + "httpsProxy"), "http://127.0.0.1 18080");
      EXPECT_EQ(now.at(group + "socksProxy"), "socks://127.0.0.1 11080");
    }
  }

  bool journalExists() const { return QFile::exists(journalPath()); }
};

// --- apply, then restore -------------------------------------------------------------------------------

struct RoundTrip {
  const char* name;
  Desktop desktop;
  // When false, the session stays as the sandbox made it, so restoring has to bring back the
  // untouched state.
  bool usersOwnProxy;
};
void PrintTo(const RoundTrip& c, std::ostream* out) {
  *out << c.name;
}

class DesktopProxyRoundTrip : public ::testing::TestWithParam<RoundTrip>, public Session {};

TEST_P(DesktopProxyRoundTrip, PointsAtTheCoreAndPutsBackEveryValueAsFound) {
  const RoundTrip& c = GetParam();
  if (c.usersOwnProxy) setUsersOwnProxy(c.desktop);
  // Taken before apply; everything restored later is measured against it.
  const Snapshot before = snapshot(c.desktop);

  const auto proxy = MakeDesktopProxy(journalPath(), tools(xdgFor(c.desktop)));
  // Stops the case here on failure, since the checks of the journal and of restore mean nothing if
  // nothing was applied.
  ASSERT_EQ(proxy->apply(kTarget), answerFor(c.desktop));
  expectPointsAtTarget(c.desktop);
  struct stat info {};
  // The journal has to exist for as long as the setting is applied, because it is what a later run
  // restores from if this one dies.
  ASSERT_EQ(::stat(QFile::encodeName(journalPath()).constData(), &info), 0);
  // The mask drops the file type bits. Only the owner may read or write the journal, which holds
  // the user's own proxy values.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  proxy->restore();
  EXPECT_EQ(snapshot(c.desktop), before);
  EXPECT_FALSE(journalExists());
  if (c.desktop == Desktop::kKde) {
    // One signal comes from apply and one from restore; without the second, running programs would
    // keep using the core's ports.
    EXPECT_EQ(sentSignals(), QStringList({kReparse, kReparse}));
  } else {
    EXPECT_TRUE(sentSignals().isEmpty());
  }

  // A second restore has nothing left to put back.
  proxy->restore();
  EXPECT_EQ(snapshot(c.desktop), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopProxyRoundTrip,
                         ::testing::Values(RoundTrip{"GnomeDefaults", Desktop::kGnome, false},
                                           RoundTrip{"GnomeUsersOwnProxy", Desktop::kGnome, true},
                                           RoundTrip{"KdeNoFile", Desktop::kKde, false},
                                           RoundTrip{"KdeUsersOwnProxy", Desktop::kKde, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a run that ended without restoring ---------------------------------------------------------------

struct Crash {
  const char* name;
  Desktop desktop;
  bool nextRunAppliesFirst;  // the next run connects again before anything else
};
void PrintTo(const Crash& c, std::ostream* out) {
  *out << c.name;
}

// A crash is played by dropping a proxy object that has applied but not restored, then making a
// second one on the same journal path.
class DesktopProxyAfterCrash : public ::testing::TestWithParam<Crash>, public Session {};

TEST_P(DesktopProxyAfterCrash, NextRunPutsBackTheValuesFromTheJournal) {
  const Crash& c = GetParam();
  setUsersOwnProxy(c.desktop);
  const Snapshot before = snapshot(c.desktop);
  // The temporary object is gone at the end of this statement without a call to restore. The
  // journal check that follows also shows that destroying the object does not clean up.
  ASSERT_EQ(MakeDesktopProxy(journalPath(), tools(xdgFor(c.desktop)))->apply(kTarget), answerFor(c.desktop));
  ASSERT_TRUE(journalExists());

  // Shares nothing with the first object but the session and the journal on disk.
  const auto next = MakeDesktopProxy(journalPath(), tools(xdgFor(c.desktop)));
  if (c.nextRunAppliesFirst) {
    // The journal left behind holds the user's values; saving the core's over them would lose them.
    ASSERT_EQ(next->apply(kTarget), answerFor(c.desktop));
    expectPointsAtTarget(c.desktop);
    next->restore();
  } else {
    next->replayJournal();
  }
  // Both paths must end at the user's values, not at those the first run had applied.
  EXPECT_EQ(snapshot(c.desktop), before);
  EXPECT_FALSE(journalExists());
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopProxyAfterCrash,
                         ::testing::Values(Crash{"GnomeReplay", Desktop::kGnome, false},
                                           Crash{"GnomeApplyAgain", Desktop::kGnome, true},
                                           Crash{"KdeReplay", Desktop::kKde, false},
                                           Crash{"KdeApplyAgain", Desktop::kKde, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a replay that fails: the journal is the only copy of the user's values, so it must
// outlive the failure.
TEST(DesktopProxyAfterCrashTest, JournalThatCannotBePutBackStaysAndKeepsTheSettingAlone) {
  Session session;
  session.setUsersOwnProxy(Desktop::kGnome);
  const Snapshot before = session.gnomeSnapshot();
  ASSERT_EQ(MakeDesktopProxy(session.journalPath(), session.tools(QStringLiteral("GNOME")))->apply(kTarget),
            "gnome");

  DesktopProxyTools broken = session.tools(QStringLiteral("GNOME"));
  // Every write exits 1 without writing, so neither the replay nor a new apply can change
  // anything.
  broken.gsettings = session.gsettingsWrapper(DesktopSandbox::Failure::kEvery);
  const auto next = MakeDesktopProxy(session.journalPath(), broken);
  next->replayJournal();
  EXPECT_TRUE(session.journalExists());
  // While the old values cannot be put back, apply refuses: going on would record the core's
  // values as if they were the user's.
  EXPECT_EQ(next->apply(kTarget), "none");
  EXPECT_TRUE(session.journalExists());

  // Once the tool works again, the user's values come back from the journal that was kept.
  MakeDesktopProxy(session.journalPath(), session.tools(QStringLiteral("GNOME")))->replayJournal();
  EXPECT_EQ(session.gnomeSnapshot(), before);
  EXPECT_FALSE(session.journalExists());
}

// --- a write that fails half-way ----------------------------------------------------------------------

struct HalfWay {
  const char* name;
  Desktop desktop;
  DesktopSandbox::Failure failure;
  // Counts writes from 1. The wrapper does not count reads, so saving the old values does not
  // shift it.
  int failAt;
};
void PrintTo(const HalfWay& c, std::ostream* out) {
  *out << c.name;
}

class DesktopProxyFailingWrite : public ::testing::TestWithParam<HalfWay>, public Session {};

// The key a logged write went to: gsettings "set SCHEMA KEY ...", kwriteconfig "... --key KEY ...".
QString loggedKey(const QString& line) {
  // The first word is the journal mark, so "journal set org.gnome.system.proxy.http port 18080"
  // yields words 2 and 3, "org.gnome.system.proxy.http port". For KDE the search for --key is
  // needed because the group name contains a space and shifts the words after it. value() returns
  // an empty string when the line is too short.
  const QStringList words = line.split(' ');
  const qsizetype key = words.indexOf(QStringLiteral("--key"));
  if (key >= 0) return words.value(key + 1);
  return words.value(2) + ' ' + words.value(3);
}

TEST_P(DesktopProxyFailingWrite, PutsBackWhatChangedAndAnswersNone) {
  const HalfWay& c = GetParam();
  setUsersOwnProxy(c.desktop);
  const Snapshot before = snapshot(c.desktop);
  DesktopProxyTools tools = this->tools(xdgFor(c.desktop));
  // Bounds the hanging write: it counts as failed after half a second, so the case ends.
  tools.commandTimeoutMs = 500;
  // Only the tool that writes for this desktop is replaced; the others stay real.
  if (c.desktop == Desktop::kGnome) {
    tools.gsettings = gsettingsWrapper(c.failure, c.failAt);
  } else {
    tools.kwriteconfig = kwriteconfigWrapper(c.failure, c.failAt);
  }

  EXPECT_EQ(MakeDesktopProxy(journalPath(), tools)->apply(kTarget), "none");
  // Must hold whether the failing write landed or not, which is why its own key is put back as
  // well.
  EXPECT_EQ(snapshot(c.desktop), before);
  EXPECT_FALSE(journalExists());

  // The writes up to the failing one, then each of their keys put back, the last first; all of them while
  // the journal already held the user's values.
  const QStringList log = writeLog();
  // With failAt 3 the log holds three writes forward and three back, six lines in all. A longer
  // log would mean that apply went on after the failure.
  ASSERT_EQ(log.size(), 2 * c.failAt) << log.join('\n').toStdString();
  for (const QString& line : log)
    EXPECT_TRUE(line.startsWith(QStringLiteral("journal "))) << line.toStdString();
  for (int i = 0; i < c.failAt; ++i) {
    EXPECT_EQ(loggedKey(log[c.failAt + i]), loggedKey(log[c.failAt - 1 - i]));
  }
}

// The switch cases use 8 for GNOME and 6 for KDE, the number of keys that expectPointsAtTarget
// checks on each, so there the failure comes only after a full set of writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopProxyFailingWrite,
    ::testing::Values(
        HalfWay{"GnomeFirstWriteFails", Desktop::kGnome, DesktopSandbox::Failure::kExitBefore, 1},
        HalfWay{"GnomeThirdWriteFails", Desktop::kGnome, DesktopSandbox::Failure::kExitBefore, 3},
        HalfWay{"GnomeThirdWriteLandsThenFails", Desktop::kGnome, DesktopSandbox::Failure::kExitAfter, 3},
        HalfWay{"GnomeThirdWriteHangs", Desktop::kGnome, DesktopSandbox::Failure::kHang, 3},
        HalfWay{"GnomeSwitchFails", Desktop::kGnome, DesktopSandbox::Failure::kExitAfter, 8},
        HalfWay{"KdeThirdWriteFails", Desktop::kKde, DesktopSandbox::Failure::kExitBefore, 3},
        HalfWay{"KdeThirdWriteLandsThenFails", Desktop::kKde, DesktopSandbox::Failure::kExitAfter, 3},
        HalfWay{"KdeThirdWriteHangs", Desktop::kKde, DesktopSandbox::Failure::kHang, 3},
        HalfWay{"KdeSwitchFails", Desktop::kKde, DesktopSandbox::Failure::kExitAfter, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// --- which desktop, if any ----------------------------------------------------------------------------

struct Pick {
  const char* name;
  // No value means the variable is not set at all, which is a different case from one that is set
  // but empty.
  std::optional<const char*> xdgCurrentDesktop;
  // Changes the tools just before the proxy is made; null leaves them as they are.
  void (*adjust)(DesktopProxyTools&, const DesktopSandbox&);
  DesktopProxyTarget target;
  const char* answer;
};
void PrintTo(const Pick& c, std::ostream* out) {
  *out << c.name;
}

class DesktopProxyPick : public ::testing::TestWithParam<Pick>, public Session {};

TEST_P(DesktopProxyPick, AnswersTheDesktopItChangedAndTouchesNothingOtherwise) {
  const Pick& c = GetParam();
  // Both desktops get values, whichever one the case names, so a write to the wrong one shows up
  // in its snapshot.
  setUsersOwnProxy(Desktop::kGnome);
  setUsersOwnProxy(Desktop::kKde);
  const Snapshot gnome = gnomeSnapshot();
  const Snapshot kde = kdeSnapshot();
  DesktopProxyTools tools =
      this->tools(c.xdgCurrentDesktop ? std::optional<QString>(*c.xdgCurrentDesktop) : std::nullopt);
  // The wrappers go in before adjust runs; the other way round they would put back a tool that
  // adjust had just cleared.
  tools.gsettings = gsettingsWrapper();
  tools.kwriteconfig = kwriteconfigWrapper();
  if (c.adjust) c.adjust(tools, *this);

  const auto proxy = MakeDesktopProxy(journalPath(), tools);
  EXPECT_EQ(proxy->apply(c.target), c.answer);
  if (std::string(c.answer) == "none") {
    // An empty log says more than an equal snapshot: nothing was written even for a moment.
    EXPECT_TRUE(writeLog().isEmpty()) << writeLog().join('\n').toStdString();
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(sentSignals().isEmpty());
  } else {
    expectPointsAtTarget(std::string(c.answer) == "gnome" ? Desktop::kGnome : Desktop::kKde);
  }
  // Also runs after "none", where it has nothing to put back and must leave both desktops alone.
  proxy->restore();
  EXPECT_EQ(gnomeSnapshot(), gnome);
  EXPECT_EQ(kdeSnapshot(), kde);
}

void noGsettings(DesktopProxyTools& tools, const DesktopSandbox&) {
  tools.gsettings.clear();
}
void noKwriteconfig(DesktopProxyTools& tools, const DesktopSandbox&) {
  tools.kwriteconfig.clear();
}
// GLib looks for schemas under XDG_DATA_DIRS, so with an empty folder there gsettings runs but
// does not know the proxy schema. Only the tools' environment is changed; the snapshots use the
// sandbox's own and still work.
void noGnomeSchema(DesktopProxyTools& tools, const DesktopSandbox& sandbox) {
  QDir().mkpath(sandbox.path("no-schemas"));
  tools.environment.insert(QStringLiteral("XDG_DATA_DIRS"), sandbox.path("no-schemas"));
}

// XDG_CURRENT_DESKTOP is a list separated by colons, so "ubuntu:GNOME" has to match on its second
// entry. The ports 0 and 65536 lie just outside the valid range of 1 to 65535, and one bad port is
// enough to refuse the whole target.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopProxyPick,
    ::testing::Values(
        Pick{"Unset", std::nullopt, nullptr, kTarget, "none"}, Pick{"Empty", "", nullptr, kTarget, "none"},
        Pick{"Xfce", "XFCE", nullptr, kTarget, "none"}, Pick{"Gnome", "GNOME", nullptr, kTarget, "gnome"},
        Pick{"UbuntuGnome", "ubuntu:GNOME", nullptr, kTarget, "gnome"},
        Pick{"Budgie", "Budgie:GNOME", nullptr, kTarget, "gnome"},
        Pick{"Cinnamon", "X-Cinnamon", nullptr, kTarget, "gnome"},
        Pick{"Pantheon", "Pantheon", nullptr, kTarget, "gnome"},
        Pick{"Unity", "Unity", nullptr, kTarget, "gnome"}, Pick{"Kde", "KDE", nullptr, kTarget, "kde"},
        Pick{"GnomeWithoutGsettings", "GNOME", noGsettings, kTarget, "none"},
        Pick{"GnomeWithoutSchema", "GNOME", noGnomeSchema, kTarget, "none"},
        Pick{"KdeWithoutKwriteconfig", "KDE", noKwriteconfig, kTarget, "none"},
        Pick{"NoHttpPort", "GNOME", nullptr, DesktopProxyTarget{0, 11080}, "none"},
        Pick{"SocksPortOutOfRange", "KDE", nullptr, DesktopProxyTarget{18080, 65536}, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// The journal has to be on disk before the first write, so if it cannot be saved the setting must
// stay as it was.
TEST(DesktopProxyJournalWriteTest, JournalThatCannotBeWrittenChangesNothing) {
  Session session;
  session.setUsersOwnProxy(Desktop::kGnome);
  const Snapshot before = session.gnomeSnapshot();
  // The journal's folder cannot be made: a file stands where it should be.
  QFile blocker(session.path("data"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  DesktopProxyTools tools = session.tools(QStringLiteral("GNOME"));
  // Shows that no write was even tried, not only that the values ended up the same.
  tools.gsettings = session.gsettingsWrapper();

  EXPECT_EQ(MakeDesktopProxy(session.journalPath(), tools)->apply(kTarget), "none");
  EXPECT_TRUE(session.writeLog().isEmpty());
  EXPECT_EQ(session.gnomeSnapshot(), before);
}

}  // namespace
}  // namespace vesk::linux_host::testing
