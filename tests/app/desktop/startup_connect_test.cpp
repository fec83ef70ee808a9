#include "app/desktop/startup_connect.h"

#include "tests/app/screens/home_connection_fixture.h"

namespace vesk {
namespace {

using testing::runTask;

// "Подключаться при запуске" over the scripted channel and backend: the first finished load decides.
class StartupConnectTest : public testing::HomeConnectionTest {
 protected:
  int starts() const { return int(std::count(calls_.begin(), calls_.end(), "startVpn")); }
};

TEST_F(StartupConnectTest, ConnectsOnlyWhenOnSignedInWithAKeyAndAnActiveSubscription) {
  struct Case {
    const char* name;
    bool enabled;
    bool signedIn;
    nlohmann::json subscription;
    bool connects;
  };
  const nlohmann::json active = {{"plan", "30d"}, {"isActive", true}};
  const Case cases[] = {
      {"on, active", true, true, active, true},
      {"off", false, true, active, false},
      {"inactive", true, true, {{"plan", "30d"}, {"isActive", false}}, false},
      {"no subscription", true, true, nullptr, false},
      {"signed out", true, false, active, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    if (!c.signedIn) runTask(storage_->clear());
    server_.setHandler([subscription = c.subscription](const testing::RecordedRequest& r) {
      if (r.target == "/api/subscription/current") return jsonAnswer(200, {{"subscription", subscription}});
      return jsonAnswer(404, nlohmann::json::object());
    });
    open();
    QPointer<StartupConnect> watcher = new StartupConnect(home_, c.enabled, home_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isNull(); }, 5000));
    if (c.connects) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return home_->state().connected; }, 5000));
    }
    QTest::qWait(20);
    EXPECT_EQ(starts(), c.connects ? 1 : 0);
    EXPECT_EQ(home_->state().connected, c.connects);
    // A later reload does not connect again.
    if (c.connects) {
      runTask(home_->_disconnectVpn());
      runTask(home_->_load());
      QTest::qWait(20);
      EXPECT_EQ(starts(), 1);
    }
    stack_.reset();
    QTest::qWait(20);
  }
}

}  // namespace
}  // namespace vesk
