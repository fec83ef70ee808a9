// Where the proxy core is looked for and how it is told apart, with stand-in core files.
#include "host/linux/proxy_core_finder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

#include "tests/host_linux/qstring_printer.h"
#include "tests/support/run_task.h"

namespace vesk::testing {
namespace {

using linux_host::ProxyCore;
using linux_host::ProxyCoreFinder;

// Writes small shell scripts that pose as proxy cores, runs ProxyCoreFinder over them, and checks
// the kind and path it returns. SetUp builds a temporary tree with a program folder, its bin and
// two PATH folders, and puts only PATH into environment_. A test then places scripts with
// makeCore, may add an override to environment_, and calls find(), which passes both the folder
// and the environment as they stand at that moment. Files stay until the fixture ends, so a test
// that loops over cases has to remove or overwrite them itself.
class ProxyCoreFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    for (const char* dir : {"program/bin", "path1", "path2"}) QDir().mkpath(folder_.filePath(dir));
    // No script is placed under the relative entry in the middle. Finding a core in path2 shows
    // that the search carries on past it.
    environment_.insert(QStringLiteral("PATH"),
                        folder_.filePath("path1") + QStringLiteral(":relative:") + folder_.filePath("path2"));
  }

  // A core file that prints `line` only for `argument` (its version command). Its PATH is the test's own:
  // commands in `extra` go by their full paths.
  QString makeCore(const QString& relativePath, const QByteArray& argument, const QByteArray& line,
                   const QByteArray& extra = {}) {
    const QString path = folder_.filePath(relativePath);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // With argument "-version", the script answers `-version` with the line and exit code 0, but
    // `version` with "unknown command" and exit code 2. The line sits inside single quotes, so it
    // must not contain one. `extra` is pasted right before `exit 0`, so it must end with "; ".
    file.write("#!/bin/sh\nif [ \"$1\" = '" + argument + "' ]; then echo '" + line + "'; " + extra +
               "exit 0; fi\necho 'unknown command'\nexit 2\n");
    // Closing flushes the buffered text, so the whole script is on disk before the finder runs it.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  std::optional<ProxyCore> find(ProxyCoreFinder::Limits limits = {}) {
    return runTask(ProxyCoreFinder::find(folder_.filePath("program"), environment_, limits));
  }

  QTemporaryDir folder_;
  QProcessEnvironment environment_;
};

TEST_F(ProxyCoreFinderTest, BundledCoresComeFirstThenPathInTheOrderOfTheNames) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // relative paths of cores that answer their own version command
    const char* kind;
    const char* found;
  };
  // In "names before PATH entries" sing-box lies in the earlier folder, yet xray from path2 wins:
  // one name is looked up along the whole PATH before the next name is tried.
  const Case cases[] = {
      {"nothing anywhere", {}, "", ""},
      {"on PATH only", {"path2/v2ray"}, "v2ray", "path2/v2ray"},
      {"first PATH entry wins", {"path1/v2ray", "path2/v2ray"}, "v2ray", "path1/v2ray"},
      {"names before PATH entries", {"path2/xray", "path1/sing-box"}, "xray", "path2/xray"},
      {"bin before PATH", {"program/bin/sing-box", "path1/xray"}, "sing-box", "program/bin/sing-box"},
      {"program folder before bin", {"program/v2ray", "program/bin/xray"}, "v2ray", "program/v2ray"},
      {"xray before sing-box before v2ray", {"program/v2ray", "program/sing-box", "program/xray"}, "xray", "program/xray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so a core left from the previous case could win this one.
    // Removing a file that does not exist merely returns false.
    for (const char* dir : {"program", "program/bin", "path1", "path2"}) {
      for (const char* name : {"xray", "sing-box", "v2ray"}) QFile::remove(folder_.filePath(QStringLiteral("%1/%2").arg(dir, name)));
    }
    for (const char* file : c.files) {
      const QString name = QFileInfo(QString::fromLatin1(file)).fileName();
      if (name == "xray") makeCore(file, "version", "Xray 1.8.4 (Xray, Penetrates Everything.)");
      if (name == "sing-box") makeCore(file, "version", "sing-box version 1.8.0");
      if (name == "v2ray") makeCore(file, "-version", "V2Ray 4.34.0 (user)");
    }
    const auto core = find();
    // An empty kind marks a case where nothing may be found; its `found` is not read.
    if (*c.kind == '\0') {
      EXPECT_FALSE(core.has_value());
    } else {
      ASSERT_TRUE(core.has_value());
      EXPECT_EQ(core->kind, c.kind);
      EXPECT_EQ(core->path, folder_.filePath(c.found));
    }
  }
}

// The first three candidates each fail in a different way, and all come before v2ray in the search
// order, so reaching path2/v2ray proves that each was rejected.
TEST_F(ProxyCoreFinderTest, AFileThatDoesNotNameAKnownCoreIsPassedOver) {
  makeCore("program/xray", "version", "Something 1.0");
  makeCore("program/bin/sing-box", "version", "sing-box version 1.8.0", "/bin/sleep 30; ");  // hangs after its line
  makeCore("path1/sing-box", "-version", "sing-box version 1.8.0");                   // wrong command for its name
  makeCore("path2/v2ray", "-version", "V2Ray 4.34.0 (user)");
  ProxyCoreFinder::Limits limits;
  // Far below the 30 seconds of sleep, so the hanging script is given up although it has already
  // printed a valid line.
  limits.versionRun = std::chrono::milliseconds(500);
  const auto core = find(limits);
  ASSERT_TRUE(core.has_value());
  EXPECT_EQ(core->kind, "v2ray");
  EXPECT_EQ(core->path, folder_.filePath("path2/v2ray"));
}

// The script reaches `exit 0` only once head has written everything. If the finder stopped reading
// at its bound, the pipe would fill and head would block.
TEST_F(ProxyCoreFinderTest, OutputIsReadOnlyUpToItsBound) {
  // A megabyte after the first line: read and dropped, so the program ends and is identified.
  makeCore("program/xray", "version", "Xray 1.8.4", "/usr/bin/head -c 1048576 /dev/zero; ");
  const auto core = find();
  ASSERT_TRUE(core.has_value());
  EXPECT_EQ(core->kind, "xray");
}

// A valid bundled xray is present throughout, so the last case, which expects nothing, shows that
// a failed override does not fall back to the usual search.
TEST_F(ProxyCoreFinderTest, TheOverrideIsTheOnlyCandidate) {
  makeCore("program/xray", "version", "Xray 1.8.4");
  struct Case {
    const char* name;
    QByteArray argument;
    QByteArray line;
    const char* kind;
  };
  const Case cases[] = {
      {"answers version", "version", "sing-box version 1.8.0", "sing-box"},
      {"answers -version only", "-version", "V2Ray 4.34.0", "v2ray"},
      {"names nothing known", "version", "Clash 1.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name gives no hint of the kind, so it has to come from the output, and both version
    // commands have to be tried. Each case overwrites the same file.
    const QString path = makeCore("some-core", c.argument, c.line);
    environment_.insert(QStringLiteral("VESK_PROXY_CORE"), path);
    const auto core = find();
    if (*c.kind == '\0') {
      EXPECT_FALSE(core.has_value());
    } else {
      ASSERT_TRUE(core.has_value());
      EXPECT_EQ(core->kind, c.kind);
      EXPECT_EQ(core->path, path);
    }
  }
}

}  // namespace
}  // namespace vesk::testing
