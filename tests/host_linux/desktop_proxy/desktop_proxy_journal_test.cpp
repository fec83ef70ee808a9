// A journal left on disk is untrusted input: only a whole one is acted on, anything else goes unread.
#include "host/linux/desktop_proxy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "tests/host_linux/desktop_proxy/desktop_proxy_fixture.h"

namespace vesk::linux_host::testing {
namespace {

using nlohmann::ordered_json;

// A whole journal of GNOME values that differ from the session's, so acting on it shows.
ordered_json wholeJournal() {
  // Each value is the text that gsettings takes and prints, so even the ports are strings. The
  // braces build objects, not lists, because nlohmann turns a list made up only of pairs that
  // start with a string into an object.
  return {{"version", 1},
          {"desktop", "gnome"},
          {"values",
           {{"org.gnome.system.proxy mode", "'none'"},
            {"org.gnome.system.proxy ignore-hosts", "['journal.example']"},
            {"org.gnome.system.proxy.http host", "'journal.example'"},
            {"org.gnome.system.proxy.http port", "1"},
            {"org.gnome.system.proxy.https host", "'journal.example'"},
            {"org.gnome.system.proxy.https port", "2"},
            {"org.gnome.system.proxy.socks host", "'journal.example'"},
            {"org.gnome.system.proxy.socks port", "3"}}}};
}

// Takes a plain function pointer, so the lambdas passed here must not capture. Every call edits a
// new copy of the whole journal, which leaves one defect per case.
std::string edited(void (*edit)(ordered_json&)) {
  ordered_json journal = wholeJournal();
  edit(journal);
  return journal.dump(2);
}

struct Damage {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // Builds the bytes of the journal when the test runs, not while the cases are being registered.
  std::string (*content)();
  bool actedOn;
};
void PrintTo(const Damage& c, std::ostream* out) {
  *out << c.name;
}

// GoogleTest makes a new fixture object for each case, and with it a new sandbox, so no journal or
// setting carries over.
class DesktopProxyJournalRead : public ::testing::TestWithParam<Damage>, public DesktopSandbox {};

TEST_P(DesktopProxyJournalRead, ActsOnlyOnAWholeJournalAndRemovesAnyOther) {
  const Damage& c = GetParam();
  const QString base = QStringLiteral("org.gnome.system.proxy");
  // Differs from the journal's 'none', so acting on the file and leaving it unread give different
  // results.
  gsettingsSet(base, "mode", "'auto'");
  gsettingsSet(base + ".socks", "host", "'socks.corp.example'");
  const Snapshot before = gnomeSnapshot();
  QDir().mkpath(QFileInfo(journalPath()).absolutePath());
  QFile file(journalPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const std::string content = c.content();
  file.write(content.data(), static_cast<qint64>(content.size()));
  // Closing flushes the bytes to disk before the journal is read.
  file.close();
  DesktopProxyTools tools = this->tools(QStringLiteral("GNOME"));
  // The wrapper logs each write, so even a write that stores the value already there would show.
  tools.gsettings = gsettingsWrapper();

  // This object has applied nothing, so anything it puts back can only have come from the file.
  MakeDesktopProxy(journalPath(), tools)->replayJournal();

  // Holds for both outcomes: a journal that was acted on is used up, and a damaged one must not be
  // met again by the next run.
  EXPECT_FALSE(QFile::exists(journalPath()));
  if (c.actedOn) {
    EXPECT_EQ(gsettingsGet(base, "mode"), "'none'");
    // The three ports are 1, 2 and 3, so a 3 here shows that the value went to its own schema.
    EXPECT_EQ(gsettingsGet(base + ".socks", "port"), "3");
    EXPECT_EQ(gsettingsGet(base, "ignore-hosts"), "['journal.example']");
  } else {
    EXPECT_TRUE(writeLog().isEmpty()) << writeLog().join('\n').toStdString();
    EXPECT_EQ(gnomeSnapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopProxyJournalRead,
    ::testing::Values(
        Damage{"Whole", [] { return wholeJournal().dump(2); }, true},
        Damage{"NotJson", [] { return std::string("{ \"version\": 1, desktop"); }, false},
        Damage{"CutShort",
               [] {
                 // Half of the text leaves the outer brace open, as a write that was cut off
                 // would.
                 const std::string text = wholeJournal().dump(2);
                 return text.substr(0, text.size() / 2);
               },
               false},
        Damage{"Empty", [] { return std::string(); }, false},
        // Still valid JSON: the size alone rules it out.
        Damage{"Oversized", [] { return wholeJournal().dump(2) + std::string(70 * 1024, ' '); }, false},
        Damage{"NotAnObject", [] { return std::string("[1, 2, 3]"); }, false},
        Damage{"NewerVersion", [] { return edited([](ordered_json& j) { j["version"] = 2; }); }, false},
        Damage{"NoVersion", [] { return edited([](ordered_json& j) { j.erase("version"); }); }, false},
        Damage{"UnknownDesktop", [] { return edited([](ordered_json& j) { j["desktop"] = "xfce"; }); },
               false},
        Damage{"OtherDesktopsKeys", [] { return edited([](ordered_json& j) { j["desktop"] = "kde"; }); },
               false},
        Damage{"MissingKey",
               [] {
                 return edited(
                     [](ordered_json& j) { j["values"].erase("org.gnome.system.proxy.http host"); });
               },
               false},
        Damage{"UnknownKey",
               [] {
                 // All the expected keys are there, plus one more: a check that only looks for
                 // missing keys would let this through.
                 return edited([](ordered_json& j) {
                   j["values"]["org.gnome.system.proxy autoconfig-url"] = "'http://journal.example/wpad.dat'";
                 });
               },
               false},
        Damage{"KeyInsteadOfAnother",
               [] {
                 // One key goes and another comes, so there are still eight: comparing the count
                 // alone would not notice.
                 return edited([](ordered_json& j) {
                   j["values"].erase("org.gnome.system.proxy.http host");
                   j["values"]["org.gnome.system.proxy.ftp host"] = "'journal.example'";
                 });
               },
               false},
        Damage{"NumberValue",
               [] {
                 // The number 1 where the whole journal has the string "1".
                 return edited([](ordered_json& j) { j["values"]["org.gnome.system.proxy.http port"] = 1; });
               },
               false},
        Damage{"ValuesAsList", [] { return edited([](ordered_json& j) { j["values"] = {"'none'"}; }); },
               false},
        Damage{"LongValue",
               [] {
                 // The string is 5002 characters long with its quotes, yet the file stays far
                 // below the 70 KiB of the oversized case, so the length of the value is what
                 // counts here.
                 return edited([](ordered_json& j) {
                   j["values"]["org.gnome.system.proxy.http host"] = "'" + std::string(5000, 'a') + "'";
                 });
               },
               false},
        Damage{"NulInValue",
               [] {
                 // The length 5 covers ', a, NUL, b and '. Without it the string would end at the
                 // NUL. The dump writes it as an escape, so the file itself is still valid JSON.
                 return edited([](ordered_json& j) {
                   j["values"]["org.gnome.system.proxy.http host"] = std::string("'a\0b'", 5);
                 });
               },
               false},
        Damage{"InvalidUtf8",
               [] {
                 // The damage is done to the finished text because dump throws on a string that is
                 // not UTF-8. The byte 0xff never occurs in UTF-8, and the first match lies in the
                 // ignore-hosts value.
                 std::string text = wholeJournal().dump(2);
                 text.replace(text.find("journal.example"), 1, "\xff");
                 return text;
               },
               false}),
    [](const auto& info) { return std::string(info.param.name); });

// The link leads to a whole journal, so following it would change the mode to 'none' and show in
// the snapshot.
TEST(DesktopProxyJournalLinkTest, LinkInPlaceOfTheJournalIsRemovedAndItsTargetLeftAlone) {
  DesktopSandbox session;
  const QString base = QStringLiteral("org.gnome.system.proxy");
  session.gsettingsSet(base, "mode", "'auto'");
  const Snapshot before = session.gnomeSnapshot();
  const QString target = session.path("elsewhere.json");
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(wholeJournal().dump(2)));
  file.close();
  QDir().mkpath(QFileInfo(session.journalPath()).absolutePath());
  ASSERT_TRUE(QFile::link(target, session.journalPath()));

  MakeDesktopProxy(session.journalPath(), session.tools(QStringLiteral("GNOME")))->replayJournal();

  // Asks about the link itself; QFile::exists would follow it and answer for the target.
  EXPECT_FALSE(QFileInfo(session.journalPath()).isSymLink());
  EXPECT_TRUE(QFile::exists(target));
  EXPECT_EQ(session.gnomeSnapshot(), before);
}

}  // namespace
}  // namespace vesk::linux_host::testing
