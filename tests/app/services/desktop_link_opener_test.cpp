/*
 * Checks which links are accepted, running each coroutine to its result with runTask; accepted
 * links go only to canOpen, so no browser starts.
 */
#include "app/services/desktop_link_opener.h"

#include <gtest/gtest.h>

#include "tests/support/run_task.h"

namespace vesk {
namespace {

TEST(DesktopLinkOpener, OnlyWebLinksCanBeOpened) {
  DesktopLinkOpener opener;
  EXPECT_TRUE(testing::runTask(opener.canOpen(QUrl(QStringLiteral("https://t.me/vesk")))));
  // QUrl lowercases the scheme while parsing, so HTTP counts as http.
  EXPECT_TRUE(testing::runTask(opener.canOpen(QUrl(QStringLiteral("HTTP://example.test/")))));
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "tg://resolve?domain=vesk",
                              "t.me/vesk", "https://", ""}) {
    EXPECT_FALSE(testing::runTask(opener.canOpen(QUrl(QString::fromLatin1(refused))))) << refused;
    // Refused links are not handed to the desktop either.
    EXPECT_FALSE(testing::runTask(opener.open(QUrl(QString::fromLatin1(refused))))) << refused;
  }
}

}  // namespace
}  // namespace vesk
