/*
 * Exercises the process-wide diagnostic log: its capped list of lines, its revision counter, its
 * console echo, and the helpers that format times and shorten URLs. The log's state is static and
 * outlives each test, so expectations are relative to a starting revision or look at the newest
 * lines only. Echoed lines are captured through a sink and read back after a flush.
 */
#include "app/services/diagnostic_log.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <mutex>

namespace vesk {
namespace {

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiagnosticLog::setConsoleSink([this](const QByteArray& line) {
      std::lock_guard lock(mutex_);
      console_.append(QString::fromUtf8(line));
    });
  }
  // The sink captures this fixture and must be gone before the fixture is.
  void TearDown() override { DiagnosticLog::setConsoleSink(nullptr); }

  QStringList console() {
    // Flush before locking: the sink takes the same mutex, so holding it here could deadlock.
    DiagnosticLog::flushConsole();
    std::lock_guard lock(mutex_);
    return console_;
  }

  std::mutex mutex_;
  QStringList console_;
};

TEST_F(DiagnosticLogTest, KeepsTheNewest900LinesAndCountsRevisions) {
  const int start = DiagnosticLog::revision();
  std::vector<int> signalled;
  const auto connection = QObject::connect(DiagnosticLog::instance(), &DiagnosticLog::revisionChanged,
                                           [&signalled](int revision) { signalled.push_back(revision); });
  for (int i = 0; i < 901; ++i) DiagnosticLog::add(QStringLiteral("test.cap: line %1").arg(i));
  QObject::disconnect(connection);

  const QStringList lines = DiagnosticLog::lines();
  ASSERT_EQ(lines.size(), 900);
  EXPECT_TRUE(lines.front().endsWith("] test.cap: line 1"));
  EXPECT_TRUE(lines.back().endsWith("] test.cap: line 900"));
  EXPECT_EQ(DiagnosticLog::revision(), start + 901);
  ASSERT_EQ(signalled.size(), 901u);
  EXPECT_EQ(signalled.front(), start + 1);
  EXPECT_EQ(signalled.back(), start + 901);
}

TEST_F(DiagnosticLogTest, LineShapeAndConsoleEcho) {
  DiagnosticLog::add(QString::fromUtf8("session.load: start ✓"));
  const QString line = DiagnosticLog::lines().back();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\\] "
                                                "session\\.load: start ✓$"))
                  .match(line)
                  .hasMatch())
      << line.toStdString();
  const QStringList printed = console();
  ASSERT_FALSE(printed.isEmpty());
  EXPECT_EQ(printed.back(), "[VeskVPNdiag] " + line);
}

TEST_F(DiagnosticLogTest, ConsoleGetsEveryLineInOrder) {
  for (int i = 0; i < 3000; ++i) DiagnosticLog::add(QStringLiteral("test.burst: %1").arg(i));
  const QStringList printed = console();
  // The console may hold earlier lines too, hence the comparison of the last 3000. That is far
  // more than the 900 kept in memory, so lines already dropped there must still be echoed.
  ASSERT_GE(printed.size(), 3000);
  const QStringList tail = printed.mid(printed.size() - 3000);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(tail[i].endsWith(QStringLiteral("] test.burst: %1").arg(i))) << tail[i].toStdString();
  }
}

TEST(DiagnosticLogTimeTest, MicrosecondsOnlyWhenNotZero) {
  const QDateTime local(QDate(2026, 12, 14), QTime(15, 23, 45, 123));
  // Built from local time and formatted back to local time, so the expected text doesn't depend on
  // the machine's time zone.
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
  EXPECT_EQ(DiagnosticLog::_formatTime(at), "2026-12-14T15:23:45.123");
  EXPECT_EQ(DiagnosticLog::_formatTime(at + std::chrono::microseconds(456)), "2026-12-14T15:23:45.123456");
  // The microseconds are padded to three digits: 7 becomes 007.
  EXPECT_EQ(DiagnosticLog::_formatTime(at + std::chrono::microseconds(7)), "2026-12-14T15:23:45.123007");
  const QDateTime early(QDate(2001, 1, 2), QTime(3, 4, 5, 6));
  EXPECT_EQ(DiagnosticLog::_formatTime(std::chrono::system_clock::time_point(
                std::chrono::milliseconds(early.toMSecsSinceEpoch()))),
            "2001-01-02T03:04:05.006");
}

TEST(DiagnosticLogRedactTest, DescribesWithoutRevealing) {
  EXPECT_EQ(DiagnosticLog::redactUrl(std::nullopt), "(empty)");
  EXPECT_EQ(DiagnosticLog::redactUrl(QString()), "(empty)");
  EXPECT_EQ(DiagnosticLog::redactUrl(QString("")), "(empty)");
  // Blanks are not "(empty)": they are trimmed first, which leaves length 0.
  EXPECT_EQ(DiagnosticLog::redactUrl(QString("   ")), "len=0 (short)");
  EXPECT_EQ(DiagnosticLog::redactUrl(QString(20, u'a')), "len=20 (short)");
  // Trimming leaves 36 characters, of which the first ten and last six are shown.
  EXPECT_EQ(DiagnosticLog::redactUrl(QString("  https://sub.example/abcdef0123456789  ")),
            QString::fromUtf8("len=36 start=https://su… end=…456789"));
  EXPECT_EQ(DiagnosticLog::redactUrl(QString("0123456789abcdefghijklmnopqrst")),
            QString::fromUtf8("len=30 start=0123456789… end=…opqrst"));
}

}  // namespace
}  // namespace vesk
