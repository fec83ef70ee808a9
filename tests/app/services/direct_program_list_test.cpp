#include "app/services/direct_program_list.h"

#include <gtest/gtest.h>

#include <QDir>

namespace vesk {
namespace {

QString q(const char* text) {
  return QString::fromUtf8(text);
}

// An absolute path on this platform, with its separators.
QString program(const char* name) {
  return QDir::toNativeSeparators(QDir::rootPath() + q("Program Files/") + q(name));
}

TEST(DirectProgramListTest, AbsolutePathsAreKeptOnceInTheirNativeFormUpToTheLimit) {
  DirectProgramList list;
  EXPECT_EQ(list.add(QDir::rootPath() + q("Program Files/Игра (x86)/game's; \"1\".exe")), std::nullopt);
  EXPECT_EQ(list.add(QDir::rootPath() + q("Program Files/./Steam/../Steam/steam.exe")), std::nullopt);
  EXPECT_EQ(list.entries(),
            (QStringList{program("Игра (x86)/game's; \"1\".exe"), program("Steam/steam.exe")}));

  EXPECT_EQ(list.add(program("Steam/steam.exe")), q("Эта программа уже в списке"));
  EXPECT_EQ(list.add(q("steam.exe")), q("Нужен полный путь к программе"));
  EXPECT_EQ(list.add(q("")), q("Нужен полный путь к программе"));
  EXPECT_EQ(list.add(program("bad\nname.exe")), q("В пути к программе недопустимые символы"));
  EXPECT_EQ(list.size(), 2);

  list.removeAt(0);
  EXPECT_EQ(list.entries(), QStringList{program("Steam/steam.exe")});
  while (list.size() < DirectProgramList::kMaxEntries) {
    ASSERT_EQ(list.add(program(QStringLiteral("p%1.exe").arg(list.size()).toUtf8().constData())),
              std::nullopt);
  }
  EXPECT_EQ(list.add(program("last.exe")), q("Не больше 100 программ"));
}

TEST(DirectProgramListTest, AStoredListIsTakenWholeOnlyWhenEveryEntryIsAnAbsolutePathOnce) {
  const QStringList good{program("a.exe"), program("Игра/b.exe")};
  EXPECT_EQ(DirectProgramList::fromEntries(good)->entries(), good);
  const QStringList refused[] = {
      {program("a.exe"), q("")},
      {program("a.exe"), q("b.exe")},
      {program("a.exe"), program("a.exe")},
      {program("x/../a.exe")},
  };
  for (const QStringList& entries : refused) {
    EXPECT_EQ(DirectProgramList::fromEntries(entries), std::nullopt) << entries.join(u'|').toStdString();
  }
}

}  // namespace
}  // namespace vesk
