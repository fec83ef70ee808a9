// The link-opener plug-in: only http and https links with a host are ever handed to the desktop.
#include "host/link_opener_plugin.h"

#include "engine/missing_plugin_error.h"
#include "engine/platform_error.h"
#include "engine/plugin_registrar.h"
#include "engine/queued_messenger.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::host {
namespace {

// Each test calls the plug-in as the application would, through a method channel on the messenger
// the plug-in is registered with, and sees in opened_ what got as far as the desktop callback.
class LinkOpenerPluginTest : public ::testing::Test {
 protected:
  LinkOpenerPluginTest() {
    LinkOpenerPlugin::registerWith(&registrar_, [this](const QUrl& url) {
      opened_.push_back(url.toString());
      // Read at the time of the call, so a test can make opening fail after the plug-in is
      // registered.
      return openSucceeds_;
    });
  }

  EncodableValue call(const std::string& method, EncodableValue argument) {
    return testing::runTask(channel_.invokeMethod(method, std::move(argument)));
  }

  // Declared first because the registrar and the channel keep using its address: it is built
  // before them and destroyed after them.
  QueuedMessenger messenger_;
  PluginRegistrar registrar_{LinkOpenerPlugin::kPluginName, &messenger_, nullptr};
  MethodChannel channel_{&messenger_, LinkOpenerPlugin::kChannelName};
  std::vector<QString> opened_;
  bool openSucceeds_ = true;
};

struct LinkCase {
  const char* link;
  bool web;
};

TEST_F(LinkOpenerPluginTest, OpensOnlyWebLinks) {
  const LinkCase cases[] = {
      {"https://t.me/veskvpn", true},
      {"http://127.0.0.1:3002/pay/7", true},
      {"HTTPS://Example.org/a?b=c", true},
      {"ftp://example.org/file", false},
      {"file:///etc/passwd", false},
      {"mailto:support@example.org", false},
      {"javascript:alert(1)", false},
      {"tg://resolve?domain=veskvpn", false},
      {"https://", false},
      {"http:///path-without-host", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    opened_.clear();
    EXPECT_EQ(call("canOpen", c.link), EncodableValue(c.web));
    // canOpen only judges the link; it must not reach the callback even when the answer is true.
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(call("open", c.link), EncodableValue(c.web));
    EXPECT_EQ(opened_.size(), c.web ? 1u : 0u);
  }
}

TEST_F(LinkOpenerPluginTest, AnswersFalseWhenTheDesktopCannotOpenTheLink) {
  openSucceeds_ = false;
  EXPECT_EQ(call("canOpen", "https://t.me/veskvpn"), EncodableValue(true));
  EXPECT_EQ(call("open", "https://t.me/veskvpn"), EncodableValue(false));
  // The link was still handed over once: the false comes from the callback's result, not from the
  // link check.
  EXPECT_EQ(opened_, std::vector<QString>{QStringLiteral("https://t.me/veskvpn")});
}

TEST_F(LinkOpenerPluginTest, RejectsAnArgumentThatIsNotTextAndUnknownMethods) {
  // Null, a number and a map: the link must be the argument itself, so even a map holding a url is
  // refused.
  for (const EncodableValue& argument :
       {EncodableValue(), EncodableValue(7), EncodableValue(EncodableMap{{"url", "https://t.me/x"}})}) {
    try {
      call("open", argument);
      // Without this, a call that returned normally would let the loop pass unnoticed.
      ADD_FAILURE() << "no error for " << argument;
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.code(), LinkOpenerPlugin::kArgumentErrorCode);
    }
  }
  EXPECT_THROW(call("launch", "https://t.me/x"), MissingPluginError);
  EXPECT_TRUE(opened_.empty());
}

TEST(LinkOpenerPluginRegistrationTest, WithoutARegistrarNothingIsRegistered) {
  // A null registrar must be tolerated; the test passes here simply by getting past the call.
  LinkOpenerPlugin::registerWith(nullptr);
  QueuedMessenger messenger;
  {
    PluginRegistrar registrar(LinkOpenerPlugin::kPluginName, &messenger, nullptr);
    LinkOpenerPlugin::registerWith(&registrar, [](const QUrl&) { return true; });
  }
  // The plug-in went with its registrar and took its handler along.
  const MethodChannel channel(&messenger, LinkOpenerPlugin::kChannelName);
  EXPECT_THROW(testing::runTask(channel.invokeMethod("canOpen", EncodableValue("https://t.me/x"))),
               MissingPluginError);
}

}  // namespace
}  // namespace vesk::host
