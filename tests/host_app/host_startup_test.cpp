// veskvpn_app as a process: a start that cannot load its application library ends with exit code 1 and
// says why; a good one reaches its first frame.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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

Outcome runHost(const QString& program, const QStringList& arguments = {}, bool exitAfterFirstFrame = false) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  if (exitAfterFirstFrame) environment.insert(QStringLiteral("VESK_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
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

}  // namespace
}  // namespace vesk::host
