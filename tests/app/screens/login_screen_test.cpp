#include "app/screens/login_screen.h"

#include <gmock/gmock.h>

#include <QLineEdit>
#include <QPointer>
#include <QStyle>

#include "app/widgets/page_frame.h"
#include "app/widgets/vesk_icon_button.h"
#include "tests/app/screens/auth_screen_fixture.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::CannedResponse;
using testing::RecordedRequest;
using testing::runTask;
using namespace std::chrono_literals;

class LoginScreenTest : public testing::SignInFormTest<LoginScreen> {
 protected:
  LoginScreen* open(std::chrono::milliseconds limit = kAuthTimeLimit) {
    openForm("login", limit);
    code_ = find<VeskTextField>(screen_, "loginCode");
    return screen_;
  }
  json body(const RecordedRequest& r) { return json::parse(r.body); }

  VeskTextField* code_ = nullptr;
};

TEST_F(LoginScreenTest, CredentialsStepShowsItsFieldsAndButton) {
  open();
  EXPECT_EQ(stack_->topFrame()->title(), QStringLiteral("Вход"));
  EXPECT_EQ(email_->label(), QStringLiteral("Email"));
  EXPECT_EQ(password_->label(), QStringLiteral("Пароль"));
  EXPECT_TRUE(email_->isVisible());
  EXPECT_TRUE(password_->isVisible());
  EXPECT_FALSE(code_->isVisible());
  EXPECT_FALSE(error_->isVisible());
  EXPECT_EQ(buttonText(button_), QStringLiteral("Войти"));
  EXPECT_GE(button_->height(), 52);
  EXPECT_EQ(password_->lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password_->lineEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), 0x2022);
  EXPECT_EQ(email_->lineEdit()->echoMode(), QLineEdit::Normal);
  EXPECT_LE(find<QWidget>(screen_, "authCard")->width(), 420);
}

// Tab and Enter move on from the e-mail; Enter in the password (the last field shown) signs in, once.
TEST_F(LoginScreenTest, EnterInThePasswordSignsInAndTabMovesOn) {
  server_.setHandler([](const testing::RecordedRequest&) {
    return jsonAnswer(401, {{"error", "Неверный email или пароль"}}, std::chrono::milliseconds(200));
  });
  open();
  email_->lineEdit()->setFocus();
  QTest::keyClicks(email_->lineEdit(), QStringLiteral("a@b.c"));
  QTest::keyClick(email_->lineEdit(), Qt::Key_Tab);
  EXPECT_TRUE(password_->lineEdit()->hasFocus());
  QTest::keyClick(password_->lineEdit(), Qt::Key_Tab, Qt::ShiftModifier);
  QTest::keyClick(email_->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(password_->lineEdit()->hasFocus());
  EXPECT_TRUE(server_.requests().empty());
  QTest::keyClicks(password_->lineEdit(), QStringLiteral("secret"));
  QTest::keyClick(password_->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(screen_->state().busy);
  // A second Enter while the first attempt runs sends nothing more.
  QTest::keyClick(password_->lineEdit(), Qt::Key_Enter, Qt::KeypadModifier);
  QTRY_VERIFY_WITH_TIMEOUT(!screen_->state().busy, 5000);
  ASSERT_EQ(requests("/api/auth/login").size(), 1u);
  EXPECT_EQ(requests("/api/auth/login")[0].body, R"({"email":"a@b.c","password":"secret"})");
}

TEST_F(LoginScreenTest, RefusalsShowTheBackendsTextAndKeepTheFields) {
  const struct {
    CannedResponse answer;
    QString shown;
  } cases[] = {
      {jsonAnswer(401, {{"error", "Неверный email или пароль"}}), QStringLiteral("Неверный email или пароль")},
      {jsonAnswer(403, json::object()), QStringLiteral("Ошибка 403")},
      {jsonAnswer(400, {{"error", "Exception: Плохой запрос"}}), QStringLiteral("Плохой запрос")},
  };
  open();
  for (const auto& c : cases) {
    server_.setHandler([&](const testing::RecordedRequest&) { return c.answer; });
    type(email_, QStringLiteral("  user@example.test \t"));
    type(password_, QStringLiteral("  pass word  "));
    submit();
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(error_->text(), c.shown);
    EXPECT_EQ(buttonText(button_), QStringLiteral("Войти"));
    EXPECT_EQ(password_->text(), QStringLiteral("  pass word  "));
  }
  const auto sent = requests("/api/auth/login");
  ASSERT_EQ(sent.size(), 3u);
  // The e-mail is trimmed, the password never.
  EXPECT_EQ(sent[0].body, R"({"email":"user@example.test","password":"  pass word  "})");
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(stack_->depth(), 1);
}

TEST_F(LoginScreenTest, EmptyFieldsAreSentAsTheyAre) {
  open();
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(400, {{"error", "Укажите email"}}); });
  submit();
  ASSERT_EQ(requests("/api/auth/login").size(), 1u);
  EXPECT_EQ(requests("/api/auth/login")[0].body, R"({"email":"","password":""})");
  EXPECT_EQ(error_->text(), QStringLiteral("Укажите email"));
}

TEST_F(LoginScreenTest, BusyShowsTheSpinnerAndIgnoresFurtherPresses) {
  open();
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(401, {{"error", "нет"}}, 400ms); });
  click(button_);
  EXPECT_TRUE(screen_->state().busy);
  EXPECT_TRUE(spinning(button_));
  EXPECT_EQ(qobject_cast<VeskProgressIndicator*>(button_->child())->color(), QColor(Qt::white));
  click(button_);
  click(button_);
  QTRY_VERIFY_WITH_TIMEOUT(!screen_->state().busy, 5000);
  EXPECT_FALSE(spinning(button_));
  EXPECT_EQ(requests("/api/auth/login").size(), 1u);
}

TEST_F(LoginScreenTest, AnswerWithoutTokenEndsTheAttemptWithAMessage) {
  open();
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(200, {{"needsTotp", false}}); });
  submit();
  EXPECT_FALSE(screen_->state().busy);
  EXPECT_EQ(error_->text(), QStringLiteral("Сервер не вернул токен. Попробуйте ещё раз."));
  EXPECT_EQ(stored(storage_->getToken()), std::nullopt);
  EXPECT_EQ(stack_->depth(), 1);
}

TEST_F(LoginScreenTest, CodeStepWithoutTempTokenAsksForTheCodeOnEveryPress) {
  open();
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(200, {{"needsTotp", true}}); });
  submit();
  EXPECT_TRUE(screen_->state().totpStep);
  EXPECT_EQ(screen_->state().tempToken, std::nullopt);
  EXPECT_EQ(stack_->topFrame()->title(), QStringLiteral("Двухфакторный вход"));
  EXPECT_FALSE(email_->isVisible());
  EXPECT_TRUE(code_->isVisible());
  EXPECT_EQ(code_->label(), QStringLiteral("Код (6 цифр)"));
  EXPECT_EQ(find<QLabel>(screen_, "loginCodeHint")->text(), QStringLiteral("Код из приложения-аутентификатора"));
  EXPECT_TRUE(code_->lineEdit()->hasFocus());
  EXPECT_EQ(buttonText(button_), QStringLiteral("Подтвердить"));

  type(code_, QStringLiteral("123456"));
  for (int i = 0; i < 2; ++i) {
    click(button_);
    EXPECT_FALSE(screen_->state().busy);
    EXPECT_EQ(error_->text(), QStringLiteral("Введите код из приложения"));
  }
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(LoginScreenTest, CodeStepRetriesAfterAWrongCodeAndCompletes) {
  runTask(storage_->setConfig(QStringLiteral("vless://old@127.0.0.1:1")));
  open();
  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(200, {{"needsTotp", true}, {"tempToken", "tmp-1"}});
    if (r.target == "/api/auth/totp/verify") {
      if (json::parse(r.body)["code"] == "000000") return jsonAnswer(401, {{"error", "Неверный код"}});
      return jsonAnswer(200, {{"token", "tok-2"}, {"user", {{"id", "u7"}, {"email", "t@e.st"}}}});
    }
    if (r.target == "/api/config/vless" && r.method == "GET") return jsonAnswer(200, {{"clients", json::array()}});
    if (r.target == "/api/config/vless") return jsonAnswer(201, {{"vlessLink", "vless://new@127.0.0.1:443"}});
    return jsonAnswer(404, json::object());
  });
  submit();
  ASSERT_TRUE(screen_->state().totpStep);

  // Only spaces: no request.
  type(code_, QStringLiteral("   "));
  click(button_);
  EXPECT_EQ(error_->text(), QStringLiteral("Введите код из приложения"));
  EXPECT_TRUE(requests("/api/auth/totp/verify").empty());

  type(code_, QStringLiteral(" 000000 "));
  submit();
  EXPECT_EQ(error_->text(), QStringLiteral("Неверный код"));
  EXPECT_TRUE(screen_->state().totpStep);
  EXPECT_EQ(screen_->state().tempToken, QStringLiteral("tmp-1"));

  type(code_, QStringLiteral("123456"));
  click(button_);
  QTRY_COMPARE_WITH_TIMEOUT(reloads_, 1, 5000);
  const auto verify = requests("/api/auth/totp/verify");
  ASSERT_EQ(verify.size(), 2u);
  EXPECT_EQ(verify[0].body, R"({"tempToken":"tmp-1","code":"000000"})");
  EXPECT_EQ(verify[1].body, R"({"tempToken":"tmp-1","code":"123456"})");
  EXPECT_EQ(stack_->depth(), 0);
  QTRY_VERIFY(screen_.isNull());
  EXPECT_EQ(stored(storage_->getToken()), QStringLiteral("tok-2"));
  EXPECT_EQ(stored(storage_->getUserId()), QStringLiteral("u7"));
  EXPECT_EQ(stored(storage_->getUserEmail()), QStringLiteral("t@e.st"));
  EXPECT_EQ(stored(storage_->getConfig()), QStringLiteral("vless://new@127.0.0.1:443"));
}

TEST_F(LoginScreenTest, CompletionSendsTheSessionAndDropsAnOldConfigurationEvenWithoutANewOne) {
  runTask(storage_->setConfig(QStringLiteral("vless://former@127.0.0.1:1")));
  open();
  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(200, {{"token", "tok-1"}});
    return jsonAnswer(503, json::object());  // no configuration this time
  });
  type(email_, QStringLiteral("a@b.c"));
  type(password_, QStringLiteral("pw"));
  click(button_);
  QTRY_COMPARE_WITH_TIMEOUT(reloads_, 1, 5000);
  EXPECT_EQ(stored(storage_->getToken()), QStringLiteral("tok-1"));
  EXPECT_EQ(stored(storage_->getConfig()), std::nullopt);
  const QString deviceId = runTask(storage_->getOrCreateDeviceId());
  const auto clients = requests("/api/config/vless");
  // The list of clients, then the attempt to create one.
  ASSERT_EQ(clients.size(), 2u);
  for (const auto& r : clients) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("X-Device-Id"), deviceId.toStdString());
  }
}

TEST_F(LoginScreenTest, EmptyConfigurationIsStoredAsEmpty) {
  runTask(storage_->setConfig(QStringLiteral("vless://former@127.0.0.1:1")));
  open();
  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(200, {{"token", "tok-1"}});
    if (r.method == "GET") return jsonAnswer(200, {{"clients", json::array()}});
    return jsonAnswer(200, json::object());  // neither member: the empty string
  });
  click(button_);
  QTRY_COMPARE_WITH_TIMEOUT(reloads_, 1, 5000);
  EXPECT_EQ(stored(storage_->getConfig()), QString());
}

// A sign-in that fails on the way stores no session: the user stays signed out, sees the error, and the
// next start does not stumble over half of one.
TEST_F(LoginScreenTest, FailedCompletionLeavesTheUserSignedOutWithTheError) {
  const struct {
    const char* name;
    json user;
    bool settingsWritable;
  } cases[] = {
      {"user of the wrong kind", 5, true},
      {"device id write fails", {{"id", "7"}, {"email", "n@x"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QString settingsFile = dir.filePath(QStringLiteral("settings.ini"));
    if (!c.settingsWritable) {
      // A file stands where the settings' folder would be.
      QFile blocker(dir.filePath(QStringLiteral("blocker")));
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
      settingsFile = dir.filePath(QStringLiteral("blocker/settings.ini"));
    }
    storage_ = std::make_shared<StorageService>(
        settingsFile, std::make_shared<SecretStoreFile>(dir.filePath(QStringLiteral("s"))));
    open();
    server_.setHandler([user = c.user](const testing::RecordedRequest& r) {
      if (r.target == "/api/auth/login") return jsonAnswer(200, {{"token", "tok-1"}, {"user", user}});
      if (r.method == "GET") return jsonAnswer(200, {{"clients", json::array()}});
      return jsonAnswer(201, {{"vlessLink", "vless://new@127.0.0.1:443"}});
    });
    submit();
    EXPECT_FALSE(screen_->state().busy);
    EXPECT_TRUE(error_->isVisible());
    EXPECT_FALSE(error_->text().isEmpty());
    EXPECT_EQ(stored(storage_->getToken()), std::nullopt);
    EXPECT_EQ(stored(storage_->getConfig()), std::nullopt);
    EXPECT_EQ(reloads_, 0);
    EXPECT_EQ(stack_->depth(), 1);
    stack_->pop();
  }
}

TEST_F(LoginScreenTest, TimeOutTextsDifferBetweenTheSteps) {
  open(150ms);
  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(200, {{"needsTotp", true}, {"tempToken", "t"}}, 600ms);
    return jsonAnswer(200, {{"token", "x"}}, 600ms);
  });
  submit();
  EXPECT_EQ(error_->text(), QStringLiteral("Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API."));
  EXPECT_FALSE(screen_->state().totpStep);
  QTest::qWait(700);  // the abandoned answer holds the server until its delay has passed

  server_.setHandler([](const testing::RecordedRequest& r) {
    if (r.target == "/api/auth/login") return jsonAnswer(200, {{"needsTotp", true}, {"tempToken", "t"}});
    return jsonAnswer(200, {{"token", "x"}}, 600ms);
  });
  submit();
  ASSERT_TRUE(screen_->state().totpStep);
  type(code_, QStringLiteral("111111"));
  submit();
  EXPECT_EQ(error_->text(), QStringLiteral("Таймаут: сервер не ответил за 90 с."));
  EXPECT_EQ(reloads_, 0);
}

TEST_F(LoginScreenTest, LeavingWhileARequestRunsStillStoresTheSessionWithoutAReload) {
  open();
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(200, {{"token", "tok-1"}}, 300ms); });
  click(button_);
  click(stack_->topFrame()->backButton());
  QTRY_VERIFY(screen_.isNull());
  // The token is the last thing stored.
  QTRY_VERIFY_WITH_TIMEOUT(stored(storage_->getToken()).has_value(), 5000);
  EXPECT_EQ(stored(storage_->getToken()), QStringLiteral("tok-1"));
  EXPECT_TRUE(stored(storage_->getConfig()).has_value());
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(stack_->depth(), 0);
}

}  // namespace
}  // namespace vesk
