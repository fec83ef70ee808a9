#include "app/services/routing_rules.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(RoutingRules, PlainHostNames) {
  const QString label63(63, u'a');
  const QString name253 = QStringList(4, QString(62, u'b')).join(u'.') + QStringLiteral(".c");
  struct Case {
    QString name;
    bool plain;
  };
  const Case cases[] = {
      {"example.com", true},
      {"xn--p1ai", true},
      {"A-1.Example", true},
      {"localhost", true},
      {label63 + ".example", true},
      {name253, true},
      {"", false},
      {".", false},
      {"*", false},
      {"*.example", false},
      {".example", false},
      {"example.", false},
      {"a..b", false},
      {"a b", false},
      {"a_b", false},
      {"a/b", false},
      {"пример.рф", false},
      {label63 + "a.example", false},
      {name253 + "c", false},
  };
  ASSERT_EQ(name253.size(), 253);
  for (const Case& c : cases)
    EXPECT_EQ(RoutingRules::isPlainHostName(c.name), c.plain) << c.name.toStdString();
}

TEST(RoutingRules, DirectNamesByKindInTheUsersOrder) {
  const RoutingRules::DirectNames names = RoutingRules::directNames(
      {"b.example", "*.A.example", "", "*.", "*.*.x", "B.EXAMPLE", "*.a.example", "a.example", "c d"});
  EXPECT_EQ(names.exact, QStringList({"b.example", "a.example"}));
  EXPECT_EQ(names.suffixes, QStringList({"a.example"}));
  ASSERT_EQ(names.ordered.size(), 3);
  EXPECT_EQ(names.ordered[0].name, "b.example");
  EXPECT_FALSE(names.ordered[0].suffix);
  EXPECT_EQ(names.ordered[1].name, "a.example");
  EXPECT_TRUE(names.ordered[1].suffix);
  EXPECT_EQ(names.ordered[2].name, "a.example");
  EXPECT_FALSE(names.ordered[2].suffix);
  EXPECT_TRUE(RoutingRules::directNames({"", "*.", "*"}).isEmpty());
}

TEST(RoutingRules, DirectProgramsAsGivenEachOnce) {
  EXPECT_EQ(RoutingRules::directPrograms({"C:\\a.exe", " ", "", "C:\\a.exe", "C:\\A.exe", "C:\\b\tc.exe",
                                          "C:\\b\u0085.exe", "\\\\srv\\share\\d.exe"}),
            QStringList({"C:\\a.exe", "C:\\A.exe", "\\\\srv\\share\\d.exe"}));
}

}  // namespace
}  // namespace vesk
