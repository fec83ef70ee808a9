// The host's teardown before it ends, with the teardown replaced by a counter; and the Qt search-path
// variables a release build drops.
#include "host/exit_teardown.h"
#include "host/qt_search_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace vesk::host {
namespace {

TEST(ExitTeardownTest, RunsWhenTheEventLoopEndsAndWhenAskedAgain) {
  int runs = 0;
  {
    ExitTeardown teardown([&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
    // What QCoreApplication::exec and Qt's WM_ENDSESSION handling emit before the host ends.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(runs, 1);
    // The window's session-end report and the loop's end may both come: each runs it again (it is idempotent).
    teardown.run();
    EXPECT_EQ(runs, 2);
  }
  // Gone with the host: a later end of the loop reaches nothing.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  EXPECT_EQ(runs, 2);
}

TEST(QtSearchPathsTest, DropsEveryPluginAndLibraryPathVariableAndNothingElse) {
  for (const char* name : kQtSearchPathVariables) qputenv(name, "/home/someone/evil");
  qputenv("QT_QPA_PLATFORM_KEEP_TEST", "kept");
  DropQtSearchPathsFromEnvironment();
  for (const char* name : kQtSearchPathVariables) EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
  EXPECT_EQ(qgetenv("QT_QPA_PLATFORM_KEEP_TEST"), "kept");
  EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
  qunsetenv("QT_QPA_PLATFORM_KEEP_TEST");
}

}  // namespace
}  // namespace vesk::host
