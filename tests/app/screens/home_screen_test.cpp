#include "app/screens/home_screen.h"

#include <QPointer>

#include "app/screens/login_screen.h"
#include "app/screens/register_screen.h"
#include "app/services/diagnostic_log.h"
#include "app/widgets/main_shell.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_wordmark.h"
#include "tests/app/screens/auth_screen_fixture.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::CannedResponse;
using testing::RecordedRequest;
using testing::runTask;

class HomeScreenTest : public testing::AuthScreenTest {
 protected:
  // A home screen as the stack's root, replacing the fixture's placeholder.
  HomeScreen* open() {
    home_ = new HomeScreen(ThemeMode::light, {}, api(), storage_, QString::fromStdString(server_.baseUrl()));
    stack_ = std::make_unique<NavigationStack>(home_);
    stack_->resize(900, 720);
    stack_->show();
    QApplication::setActiveWindow(stack_.get());
    return home_;
  }

  QPointer<HomeScreen> home_;
};

TEST_F(HomeScreenTest, WithoutTokenShowsTheLandingViewWhoseButtonsOpenThePages) {
  const qsizetype before = DiagnosticLog::lines().size();
  open();
  QTRY_COMPARE(home_->view(), HomeScreen::View::landing);
  const QStringList lines = DiagnosticLog::lines().mid(before);
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("session.load: start")));
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral("session.load: no token")));
  EXPECT_TRUE(server_.requests().empty());
  auto* wordmark = home_->findChild<VeskWordmark*>();
  ASSERT_NE(wordmark, nullptr);
  EXPECT_EQ(wordmark->fontSize(), 28);
  EXPECT_EQ(find<QLabel>(home_, "homeTagline")->text(), QStringLiteral("VLESS + Reality"));
  EXPECT_EQ(buttonText(find<VeskGradientButton>(home_, "homeLogin")), QStringLiteral("Войти"));

  click(find<VeskGradientButton>(home_, "homeLogin"));
  ASSERT_EQ(stack_->depth(), 1);
  EXPECT_NE(qobject_cast<LoginScreen*>(stack_->topPage()), nullptr);
  stack_->pop();
  click(find<VeskButton>(home_, "homeRegister"));
  ASSERT_EQ(stack_->depth(), 1);
  EXPECT_NE(qobject_cast<RegisterScreen*>(stack_->topPage()), nullptr);
}

TEST_F(HomeScreenTest, SignInFromTheLandingViewReloadsIntoTheShell) {
  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(200, {{"token", "tok"}, {"user", {{"id", "1"}, {"email", "a@b.c"}}}});
    if (r.target == "/api/config/vless" && r.method == "GET") return jsonAnswer(200, {{"clients", json::array()}});
    if (r.target == "/api/config/vless") return jsonAnswer(201, {{"vlessLink", "vless://u@127.0.0.1:443"}});
    if (r.target == "/api/subscription/current") return jsonAnswer(200, {{"subscription", {{"plan", "30d"}, {"isActive", true}}}});
    return jsonAnswer(404, json::object());
  });
  open();
  QTRY_COMPARE(home_->view(), HomeScreen::View::landing);
  click(find<VeskGradientButton>(home_, "homeLogin"));
  auto* login = qobject_cast<LoginScreen*>(stack_->topPage());
  ASSERT_NE(login, nullptr);
  click(find<VeskGradientButton>(login, "loginSubmit"));
  QTRY_COMPARE_WITH_TIMEOUT(home_->view(), HomeScreen::View::signedIn, 5000);
  EXPECT_EQ(stack_->depth(), 0);
  EXPECT_EQ(home_->state().token, QStringLiteral("tok"));
  EXPECT_EQ(home_->state().config, QStringLiteral("vless://u@127.0.0.1:443"));
  ASSERT_TRUE(home_->state().subscription.has_value());
  EXPECT_EQ((*home_->state().subscription)["plan"], "30d");
  EXPECT_NE(home_->findChild<MainShell*>(), nullptr);
  // The stored configuration spares the load a second fetch.
  EXPECT_TRUE(requests("/api/payments/crypto/check-now").empty());
  EXPECT_TRUE(DiagnosticLog::lines().last().endsWith(QStringLiteral("session.load: ok")));
}

TEST_F(HomeScreenTest, FailedFirstLoadAfterTheTokenShowsTheLandingView) {
  runTask(storage_->setToken(QStringLiteral("tok")));
  runTask(storage_->setUserProfile(QStringLiteral("1"), QStringLiteral("a@b.c")));
  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/config/vless") return jsonAnswer(200, {{"clients", json::array({{{"id", 5}}})}});
    return jsonAnswer(200, json::object());
  });
  open();
  QTRY_COMPARE_WITH_TIMEOUT(home_->view(), HomeScreen::View::landing, 5000);
  EXPECT_TRUE(home_->state().error.has_value());
  EXPECT_EQ(home_->state().token, std::nullopt);
  EXPECT_TRUE(DiagnosticLog::lines().last().contains(QStringLiteral("session.load: error ")));
}

}  // namespace
}  // namespace vesk
