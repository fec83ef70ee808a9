#include "app/services/log_file_tail.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace vesk {
namespace {

class LogFileTailTest : public ::testing::Test {
 protected:
  QString write(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("core.log"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }
  static QByteArray numbered(int from, int to, const QByteArray& eol, int width = 0) {
    QByteArray out;
    for (int i = from; i <= to; ++i) out += "line " + QByteArray::number(i) + QByteArray(width, 'x') + eol;
    return out;
  }

  QTemporaryDir dir_;
};

TEST_F(LogFileTailTest, GivesTheLastLinesWhateverTheLineEnds) {
  const struct {
    const char* what;
    QByteArray bytes;
    int count;
    QStringList expected;
  } cases[] = {
      {"CRLF", numbered(1, 5, "\r\n"), 3, {"line 3", "line 4", "line 5"}},
      {"LF, no end after the last", QByteArray("a\nb\nc"), 2, {"b", "c"}},
      {"fewer lines than asked", QByteArray("only\n"), 200, {"only"}},
      {"empty file", QByteArray(), 200, {}},
      {"blank lines kept", QByteArray("a\n\nb\n"), 3, {"a", "", "b"}},
      {"colour codes removed", QByteArray("\x1b[36mINFO\x1b[0m started\n"), 1, {"INFO started"}},
      {"invalid UTF-8 replaced", QByteArray("caf\xff\n"), 1, {QStringLiteral("caf\uFFFD")}},
      {"Cyrillic", QStringLiteral("ошибка\n").toUtf8(), 1, {QStringLiteral("ошибка")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = LogFileTail::lastLines(write(c.bytes), c.count);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, c.expected);
  }
}

// Lines that cross the 64 KiB steps of the backward read come out whole, none twice, none missing.
TEST_F(LogFileTailTest, LinesAcrossReadStepsComeOutWhole) {
  const QString path = write(numbered(1, 5000, "\r\n", 97));
  const auto lines = LogFileTail::lastLines(path, 2000);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 2000);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ((*lines)[i], QStringLiteral("line %1").arg(3001 + i) + QString(97, u'x')) << i;
  }
}

TEST_F(LogFileTailTest, ReadsNoFurtherBackThanItsLimit) {
  // Two lines, the first longer than the limit: only the part of the file within the limit is read, and the
  // cut first line is left out.
  const QByteArray huge(LogFileTail::kMaxBytes + 10, 'z');
  const auto lines = LogFileTail::lastLines(write(huge + "\nlast\n"), 200);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, QStringList{QStringLiteral("last")});
}

TEST_F(LogFileTailTest, MissingFileIsNoList) {
  EXPECT_EQ(LogFileTail::lastLines(dir_.filePath(QStringLiteral("absent.log")), 200), std::nullopt);
}

}  // namespace
}  // namespace vesk
