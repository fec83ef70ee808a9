// The application's link opener talks to the host's plug-in over the channel.
#include "app/services/channel_link_opener.h"

#include "engine/plugin_registrar.h"
#include "engine/queued_messenger.h"
#include "host/link_opener_plugin.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Runs the application's opener and the host's plug-in over one messenger, with a recording
// callback in place of the desktop.
TEST(ChannelLinkOpenerTest, OpensWebLinksThroughTheHostsPlugin) {
  QueuedMessenger messenger;
  PluginRegistrar registrar(host::LinkOpenerPlugin::kPluginName, &messenger, nullptr);
  std::vector<QUrl> opened;
  host::LinkOpenerPlugin::registerWith(&registrar, [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  // Checked before any call: if the names differed, the opener's messages would find no handler
  // and every answer would be false.
  ASSERT_STREQ(ChannelLinkOpener::kChannelName, host::LinkOpenerPlugin::kChannelName);
  ChannelLinkOpener opener(&messenger);

  const QUrl payment(QStringLiteral("http://127.0.0.1:3002/pay/12?x=%D0%B9"));
  EXPECT_TRUE(testing::runTask(opener.canOpen(payment)));
  EXPECT_TRUE(testing::runTask(opener.open(payment)));
  // The plug-in refuses the file link before its callback, so the count of one below also shows
  // that canOpen opened nothing.
  EXPECT_FALSE(testing::runTask(opener.open(QUrl(QStringLiteral("file:///etc/hosts")))));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], payment);
}

TEST(ChannelLinkOpenerTest, AnswersFalseWhenNothingHandlesTheChannel) {
  QueuedMessenger messenger;
  ChannelLinkOpener opener(&messenger);
  // With no plug-in registered, the opener turns the missing handler into false instead of letting
  // an error out.
  EXPECT_FALSE(testing::runTask(opener.canOpen(QUrl(QStringLiteral("https://t.me/veskvpn")))));
  EXPECT_FALSE(testing::runTask(opener.open(QUrl(QStringLiteral("https://t.me/veskvpn")))));
}

}  // namespace
}  // namespace vesk
