#include "host/start_minimized.h"

#include <gtest/gtest.h>

namespace vesk::host {
namespace {

TEST(StartMinimizedTest, HiddenOnlyWhenAskedForAndATrayExists) {
  struct Case {
    QStringList arguments;
    bool tray;
    bool hidden;
  };
  const Case cases[] = {
      {{QStringLiteral("--minimized")}, true, true},
      {{QStringLiteral("--api-url=http://127.0.0.1:3002"), QStringLiteral("--minimized")}, true, true},
      {{QStringLiteral("--minimized")}, false, false},
      {{}, true, false},
      {{QStringLiteral("--minimized=1"), QStringLiteral("-minimized")}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString() + (c.tray ? " tray" : " no tray"));
    EXPECT_EQ(StartsMinimized(c.arguments, c.tray), c.hidden);
  }
}

}  // namespace
}  // namespace vesk::host
