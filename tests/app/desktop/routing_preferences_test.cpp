#include "app/desktop/routing_preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "app/services/diagnostic_log.h"

namespace vesk {
namespace {

QString q(const char* text) {
  return QString::fromUtf8(text);
}

// The store over a private INI file.
class RoutingPreferencesTest : public ::testing::Test {
 protected:
  QString file() const { return dir_.filePath(q("settings.ini")); }
  RoutingPreferences preferences() const { return RoutingPreferences(file()); }
  void storeRaw(const char* key, const QString& value) {
    QSettings(file(), QSettings::IniFormat).setValue(QLatin1String(key), value);
  }

  QTemporaryDir dir_;
};

TEST_F(RoutingPreferencesTest, NothingStoredGivesTheGuardOnAndNothingDirect) {
  const RoutingOptions options = preferences().options();
  EXPECT_TRUE(options.leakGuard);
  EXPECT_FALSE(options.directRussian);
  EXPECT_TRUE(options.directDomains.isEmpty());
  EXPECT_TRUE(options.directPrograms.isEmpty());
  EXPECT_FALSE(options.anyDirect());
  EXPECT_TRUE(options.directInterface.isEmpty());
  EXPECT_FALSE(options.geoipAvailable);
}

TEST_F(RoutingPreferencesTest, ChoicesAndListsComeBackAsStoredWhateverThePathsHold) {
  DirectDomainList sites;
  ASSERT_EQ(sites.add(q("госуслуги.рф")), std::nullopt);
  ASSERT_EQ(sites.add(q("*.bank.example")), std::nullopt);
  DirectProgramList programs;
  // Quotes, commas, brackets, semicolons, equals signs and backslash-like text an INI file or JSON must keep.
  const QString odd = QDir::rootPath() + q("Игры/a \"b\", [c]; d=e\\f.exe");
  ASSERT_EQ(programs.add(odd), std::nullopt);
  ASSERT_EQ(programs.add(QDir::rootPath() + q("x/y.exe")), std::nullopt);

  RoutingPreferences writer = preferences();
  writer.setLeakGuard(false);
  writer.setDirectRussian(true);
  writer.setDirectDomains(sites);
  writer.setDirectPrograms(programs);

  const RoutingOptions options = preferences().options();
  EXPECT_FALSE(options.leakGuard);
  EXPECT_TRUE(options.directRussian);
  EXPECT_EQ(options.directDomains, sites.entries());
  EXPECT_EQ(options.directPrograms, programs.entries());
  // One JSON array in one value.
  EXPECT_EQ(
      QSettings(file(), QSettings::IniFormat).value(QLatin1String(RoutingPreferences::kDirectDomainsKey)),
      q("[\"xn--c1aapkosapc.xn--p1ai\",\"*.bank.example\"]"));

  writer.setLeakGuard(true);
  writer.setDirectRussian(false);
  writer.setDirectDomains({});
  EXPECT_TRUE(preferences().leakGuard());
  EXPECT_FALSE(preferences().directRussian());
  EXPECT_TRUE(preferences().directDomains().entries().isEmpty());
}

// A list that cannot be read is empty, never "everything direct", and says so in one line; the other list
// and the switches are read as usual.
TEST_F(RoutingPreferencesTest, AnUnreadableListIsEmptyWithOneDiagnosticLine) {
  const char* bad[] = {
      "not json",
      "{\"a\":1}",
      "\"bank.example\"",
      "[\"bank.example\", 7]",
      "[\"*\"]",
      "[\"\"]",
      "[\"bank.example\",\"bank.example\"]",
      "[\"Bank.Example\"]",
      "[\"bank.example\"",
  };
  DirectProgramList programs;
  ASSERT_EQ(programs.add(QDir::rootPath() + q("a.exe")), std::nullopt);
  preferences().setDirectPrograms(programs);
  storeRaw(RoutingPreferences::kDirectRussianKey, q("true"));
  for (const char* value : bad) {
    SCOPED_TRACE(value);
    storeRaw(RoutingPreferences::kDirectDomainsKey, q(value));
    const int before = DiagnosticLog::revision();
    const RoutingOptions options = preferences().options();
    EXPECT_TRUE(options.directDomains.isEmpty());
    EXPECT_EQ(options.directPrograms, programs.entries());
    EXPECT_TRUE(options.directRussian);
    EXPECT_EQ(DiagnosticLog::revision() - before, 1);
    EXPECT_TRUE(DiagnosticLog::lines().last().contains(q("settings.routing: veskvpn_direct_domains ")));
    EXPECT_TRUE(DiagnosticLog::lines().last().endsWith(q("; taken as empty")));
  }
  storeRaw(RoutingPreferences::kDirectProgramsKey, q("[\"relative.exe\"]"));
  const int before = DiagnosticLog::revision();
  EXPECT_TRUE(preferences().directPrograms().entries().isEmpty());
  EXPECT_EQ(DiagnosticLog::revision() - before, 1);
  EXPECT_TRUE(DiagnosticLog::lines().last().contains(q("settings.routing: veskvpn_direct_programs ")));
}

TEST_F(RoutingPreferencesTest, SwitchesReadTheirDefaultForAnythingButTrueOrFalse) {
  for (const char* value : {"", "yes", "1", "TRUE"}) {
    storeRaw(RoutingPreferences::kLeakGuardKey, q(value));
    storeRaw(RoutingPreferences::kDirectRussianKey, q(value));
    EXPECT_TRUE(preferences().leakGuard()) << value;
    EXPECT_FALSE(preferences().directRussian()) << value;
  }
}

}  // namespace
}  // namespace vesk
