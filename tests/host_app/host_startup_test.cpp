// veskvpn_app as a process: a start that cannot load its application library ends with exit code 1 and
// says why; a good one reaches its first frame.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QElapsedTimer>

namespace vesk::host {
namespace {

#ifdef Q_OS_WIN
constexpr char kProgramFile[] = "veskvpn_app.exe";
constexpr char kLibraryFile[] = "data/app.dll";
#else
constexpr char kProgramFile[] = "veskvpn_app";
constexpr char kLibraryFile[] = "data/app.so";
#endif

struct Outcome {
  int exitCode = -1;
  QString standardError;
};

// A user of their own: home and runtime folder (0700) in a fresh folder, so that the single-copy lock of
// one test never meets another's.
class PrivateUser {
 public:
  PrivateUser() {
    EXPECT_TRUE(QDir(folder_.path()).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString runtime() const { return folder_.filePath(QStringLiteral("runtime")); }
  QProcessEnvironment environment(bool exitAfterFirstFrame) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), folder_.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.filePath(QStringLiteral("config")));
    if (exitAfterFirstFrame) environment.insert(QStringLiteral("VESK_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    else environment.insert(QStringLiteral("VESK_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    return environment;
  }

 private:
  QTemporaryDir folder_;
};

Outcome runHost(const QString& program, const QStringList& arguments = {}, bool exitAfterFirstFrame = false,
                const PrivateUser& user = PrivateUser()) {
  QProcess process;
  process.setProcessEnvironment(user.environment(exitAfterFirstFrame));
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  Outcome outcome;
  outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  // The program writes UTF-8 on every platform.
  outcome.standardError = QString::fromUtf8(process.readAllStandardError());
  return outcome;
}

// A copy of the program in a fresh folder, with `library` (if any) as its data/app.so (data\app.dll).
QString installHost(const QTemporaryDir& folder, const QString& library) {
  const QString program = folder.filePath(QString::fromLatin1(kProgramFile));
  EXPECT_TRUE(QFile::copy(QStringLiteral(VESK_HOST_PROGRAM), program));
  QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
  if (!library.isEmpty()) {
    EXPECT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("data")));
    EXPECT_TRUE(QFile::copy(library, folder.filePath(QString::fromLatin1(kLibraryFile))));
  }
#ifdef _WIN32
  // The program looks for DLLs only in System32 and its own folder, as installed (the test finds Qt through
  // WINEPATH). Qt Network is the library's alone: the program does not load it first, so it sits beside it.
  const QString network = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/Qt6Network.dll");
  EXPECT_TRUE(QFile::copy(network, folder.filePath(QStringLiteral("Qt6Network.dll")))) << network.toStdString();
#endif
  return program;
}

struct FailedStart {
  const char* name;
  QString library;
  QStringList arguments;
  const char* expectedText;
};

void PrintTo(const FailedStart& start, std::ostream* out) { *out << start.name; }

class HostStartupFailureTest : public ::testing::TestWithParam<FailedStart> {};

TEST_P(HostStartupFailureTest, EndsWithCodeOneAndNamesWhatFailed) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString program = installHost(folder, GetParam().library);

  const Outcome outcome = runHost(program, GetParam().arguments);

  EXPECT_EQ(outcome.exitCode, 1) << outcome.standardError.toStdString();
  EXPECT_TRUE(outcome.standardError.contains(QStringLiteral("veskvpn_app: cannot create the window")))
      << outcome.standardError.toStdString();
  EXPECT_TRUE(outcome.standardError.contains(QString::fromUtf8(GetParam().expectedText)))
      << outcome.standardError.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, HostStartupFailureTest,
    ::testing::Values(
        FailedStart{"MissingLibrary", QString(), {}, "does not exist"},
        FailedStart{"NoEntryPoint", QStringLiteral(VESK_TEST_MODULE_WITHOUT_ENTRY), {}, "has no entry point VeskAppMain"},
        FailedStart{"EntryPointFails", QStringLiteral(VESK_TEST_APP_MODULE), {QStringLiteral("--fail")},
                    "VeskAppMain failed with code 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Non-ASCII letters and spaces in the folder (a user name, a chosen installation folder): the message
// names the library by its whole path.
TEST(HostStartupTest, NamesTheMissingLibraryByItsPathInAFolderWithCyrillicLettersAndSpaces) {
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/Веск ВПН-XXXXXX"));
  ASSERT_TRUE(folder.isValid());
  const QString program = installHost(folder, QString());

  const Outcome outcome = runHost(program);

  EXPECT_EQ(outcome.exitCode, 1) << outcome.standardError.toStdString();
  const QString library = QDir(folder.path()).absoluteFilePath(QString::fromLatin1(kLibraryFile));
  EXPECT_TRUE(outcome.standardError.contains(library))
      << outcome.standardError.toStdString() << " does not name " << library.toStdString();
}

TEST(HostStartupTest, StartsWithTheApplicationLibraryAndReachesTheFirstFrame) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString program = installHost(folder, QStringLiteral(VESK_APP_LIBRARY));

  const Outcome outcome = runHost(program, {QStringLiteral("--ignored")}, true);

  EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
  EXPECT_TRUE(outcome.standardError.contains(QStringLiteral("veskvpn_app: first frame after")))
      << outcome.standardError.toStdString();
}

// --- one copy per user session ---

// A copy that keeps running, its standard error collected as it arrives.
class RunningHost {
 public:
  RunningHost(const QString& program, const PrivateUser& user) {
    process_.setProcessEnvironment(user.environment(false));
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(program);
  }
  ~RunningHost() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  // Reads what has arrived until `text` shows or `limitMs` passed.
  bool waitFor(const QString& text, int limitMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!errors_.contains(text)) {
      if (timer.elapsed() > limitMs || process_.state() == QProcess::NotRunning) {
        errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return errors_.contains(text);
      }
      process_.waitForReadyRead(100);
      errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
    }
    return true;
  }
  bool running() const { return process_.state() == QProcess::Running; }
  QProcess& process() { return process_; }
  const QString& errors() const { return errors_; }

 private:
  QProcess process_;
  QString errors_;
};

const QString kFirstFrame = QStringLiteral("veskvpn_app: first frame after");
const QString kAskedForTheWindow = QStringLiteral("veskvpn_app: a second start asked for this window");
const QString kHandedOver = QStringLiteral("veskvpn_app: another copy is running: its window was brought to the front");

// The program installed with the real application library, started by one private user.
class HostSingleCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    program_ = installHost(folder_, QStringLiteral(VESK_APP_LIBRARY));
  }

  QTemporaryDir folder_;
  QString program_;
  const PrivateUser user_;
};

TEST_F(HostSingleCopyTest, ASecondStartBringsTheFirstWindowForwardAndEndsWithZero) {
  RunningHost first(program_, user_);
  ASSERT_TRUE(first.waitFor(kFirstFrame)) << first.errors().toStdString();

  const Outcome second = runHost(program_, {}, false, user_);
  EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
  EXPECT_TRUE(second.standardError.contains(kHandedOver)) << second.standardError.toStdString();
  EXPECT_FALSE(second.standardError.contains(kFirstFrame)) << "the second start must not open a window";
  EXPECT_TRUE(first.waitFor(kAskedForTheWindow)) << first.errors().toStdString();
  EXPECT_TRUE(first.running());

#ifndef _WIN32
  // Another user's session is not this one: its start opens its own window. (A private user is a
  // runtime folder of its own here; on Windows the lock follows the logon session, which a test
  // cannot change.)
  const Outcome other = runHost(program_, {}, true, PrivateUser());
  EXPECT_EQ(other.exitCode, 0);
  EXPECT_TRUE(other.standardError.contains(kFirstFrame)) << other.standardError.toStdString();
#endif
}

TEST_F(HostSingleCopyTest, ACopyThatDiedLeavesNoLockBehindForTheNextStart) {
  {
    RunningHost crashed(program_, user_);
    ASSERT_TRUE(crashed.waitFor(kFirstFrame)) << crashed.errors().toStdString();
    crashed.process().kill();  // no clean-up: its lock file and socket stay behind
    crashed.process().waitForFinished();
  }
#ifndef _WIN32
  // On Windows the lock sits in the session's temporary folder instead.
  EXPECT_TRUE(QFile::exists(user_.runtime() + QStringLiteral("/veskvpn_app.lock")));
#endif

  const Outcome next = runHost(program_, {}, true, user_);
  EXPECT_EQ(next.exitCode, 0) << next.standardError.toStdString();
  EXPECT_TRUE(next.standardError.contains(kFirstFrame)) << next.standardError.toStdString();
}

TEST_F(HostSingleCopyTest, OfTwoSimultaneousStartsExactlyOneOpensAWindow) {
  RunningHost a(program_, user_);
  RunningHost b(program_, user_);
  ASSERT_TRUE(a.process().waitForStarted());
  ASSERT_TRUE(b.process().waitForStarted());

  // The one that lost hands over and ends with 0; the winner keeps its window.
  QElapsedTimer timer;
  timer.start();
  while (a.running() && b.running() && timer.elapsed() < 60000) {
    // QProcess learns of an exit only inside its waits.
    a.process().waitForFinished(25);
    b.process().waitForFinished(25);
  }
  ASSERT_NE(a.running(), b.running()) << a.errors().toStdString() << b.errors().toStdString();
  RunningHost& winner = a.running() ? a : b;
  RunningHost& loser = a.running() ? b : a;
  loser.waitFor(kHandedOver, 0);
  EXPECT_EQ(loser.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(loser.process().exitCode(), 0) << loser.errors().toStdString();
  EXPECT_TRUE(loser.errors().contains(kHandedOver)) << loser.errors().toStdString();
  EXPECT_TRUE(winner.waitFor(kAskedForTheWindow)) << winner.errors().toStdString();
  EXPECT_TRUE(winner.waitFor(kFirstFrame)) << winner.errors().toStdString();
}

TEST(HostExitTest, AnOrdinaryEndRunsTheTunnelTeardownFirst) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString program = installHost(folder, QStringLiteral(VESK_APP_LIBRARY));

  const Outcome outcome = runHost(program, {}, true);

  EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.toStdString();
  const qsizetype frame = outcome.standardError.indexOf(kFirstFrame);
  const qsizetype teardown = outcome.standardError.indexOf(QStringLiteral("veskvpn_app: tunnel teardown before exit"));
  EXPECT_GE(frame, 0) << outcome.standardError.toStdString();
  EXPECT_GT(teardown, frame) << outcome.standardError.toStdString();
}

}  // namespace
}  // namespace vesk::host
