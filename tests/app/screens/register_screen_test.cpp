#include "app/screens/register_screen.h"

#include <QLineEdit>
#include <QPointer>

#include "app/widgets/page_frame.h"
#include "tests/app/screens/auth_screen_fixture.h"

namespace vesk {
namespace {

using nlohmann::json;
using testing::runTask;
using namespace std::chrono_literals;

class RegisterScreenTest : public testing::SignInFormTest<RegisterScreen> {
 protected:
  void open(std::chrono::milliseconds limit = kAuthTimeLimit) {
    openForm("register", limit);
    name_ = find<VeskTextField>(screen_, "registerName");
  }
  // Answers a registration with a session and every configuration request with `link`.
  void answerWithSession(int status = 201) {
    server_.setHandler([status](const testing::RecordedRequest& r) {
      if (r.target == "/api/auth/register") {
        return jsonAnswer(status, {{"token", "reg-tok"}, {"user", {{"id", "u1"}, {"email", "n@e.st"}}}});
      }
      if (r.method == "GET") return jsonAnswer(200, {{"clients", json::array()}});
      return jsonAnswer(201, {{"subscriptionUrl", "http://127.0.0.1:9/sub/x"}, {"vlessLink", "vless://y"}});
    });
  }

  VeskTextField* name_ = nullptr;
};

TEST_F(RegisterScreenTest, ShowsItsFieldsWithTheErrorBoxAboveTheButton) {
  open();
  EXPECT_EQ(stack_->topFrame()->title(), QStringLiteral("Регистрация"));
  EXPECT_EQ(find<QLabel>(screen_, "registerIntro")->text(), QStringLiteral("Создайте аккаунт — это займёт минуту."));
  EXPECT_EQ(email_->label(), QStringLiteral("Email"));
  EXPECT_EQ(password_->label(), QStringLiteral("Пароль (мин. 8 символов)"));
  EXPECT_EQ(name_->label(), QStringLiteral("Имя (необязательно)"));
  EXPECT_EQ(password_->lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(buttonText(button_), QStringLiteral("Зарегистрироваться"));
  EXPECT_GE(button_->height(), 52);
  EXPECT_FALSE(error_->isVisible());

  type(password_, QStringLiteral("1234567"));
  click(button_);
  ASSERT_TRUE(error_->isVisible());
  QTest::qWait(20);
  EXPECT_LT(error_->geometry().bottom(), button_->geometry().top());
  EXPECT_GT(error_->geometry().top(), name_->geometry().bottom());
}

TEST_F(RegisterScreenTest, PasswordsShorterThanEightCodeUnitsAreRefusedWithoutARequest) {
  open();
  // "😀" counts as two UTF-16 code units: 3 of them are 6 units.
  for (const QString& pw : {QString(), QStringLiteral("1234567"), QStringLiteral("😀😀😀")}) {
    type(password_, pw);
    click(button_);
    EXPECT_FALSE(screen_->state().busy);
    EXPECT_EQ(error_->text(), QStringLiteral("Пароль минимум 8 символов"));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RegisterScreenTest, RequestCarriesTrimmedEmailUntouchedPasswordAndNameOrNull) {
  const struct {
    QString email, password, name;
    std::string body;
  } cases[] = {
      {QStringLiteral(" a@b.c "), QStringLiteral("        "), QString(),
       R"({"email":"a@b.c","password":"        ","name":null})"},
      {QString(), QStringLiteral("😀😀😀😀"), QStringLiteral("   "), R"({"email":"","password":"😀😀😀😀","name":null})"},
      {QStringLiteral("x@y.z"), QStringLiteral(" pass word "), QStringLiteral("  Иван Петров "),
       R"({"email":"x@y.z","password":" pass word ","name":"Иван Петров"})"},
  };
  open();
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(409, {{"error", "Занято"}}); });
  for (const auto& c : cases) {
    type(email_, c.email);
    type(password_, c.password);
    type(name_, c.name);
    submit();
    EXPECT_EQ(error_->text(), QStringLiteral("Занято"));
    EXPECT_EQ(name_->text(), c.name);
  }
  const auto sent = requests("/api/auth/register");
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].body, cases[i].body) << i;
}

TEST_F(RegisterScreenTest, RefusalWithoutErrorMemberShowsTheStatus) {
  open();
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(422, json::object()); });
  type(password_, QStringLiteral("12345678"));
  submit();
  EXPECT_EQ(error_->text(), QStringLiteral("Ошибка 422"));
  EXPECT_FALSE(spinning(button_));
}

TEST_F(RegisterScreenTest, SuccessStoresTheSessionAndConfigurationThenReloadsAndCloses) {
  for (const int status : {200, 201}) {
    runTask(storage_->setConfig(QStringLiteral("vless://former@127.0.0.1:1")));
    reloads_ = 0;
    open();
    answerWithSession(status);
    type(email_, QStringLiteral("n@e.st"));
    type(password_, QStringLiteral("long enough"));
    click(button_);
    EXPECT_TRUE(spinning(button_));
    QTRY_COMPARE_WITH_TIMEOUT(reloads_, 1, 5000);
    QTRY_VERIFY(screen_.isNull());
    EXPECT_EQ(stack_->depth(), 0);
    EXPECT_EQ(stored(storage_->getToken()), QStringLiteral("reg-tok"));
    EXPECT_EQ(stored(storage_->getUserId()), QStringLiteral("u1"));
    EXPECT_EQ(stored(storage_->getConfig()), QStringLiteral("http://127.0.0.1:9/sub/x"));
  }
}

TEST_F(RegisterScreenTest, AnswerWithoutTokenEndsTheAttemptWithAMessage) {
  open();
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(201, {{"user", {{"id", "1"}}}}); });
  type(password_, QStringLiteral("12345678"));
  submit();
  EXPECT_EQ(error_->text(), QStringLiteral("Сервер не вернул токен. Попробуйте ещё раз."));
  EXPECT_EQ(stored(storage_->getToken()), std::nullopt);
  EXPECT_EQ(reloads_, 0);
}

TEST_F(RegisterScreenTest, TimeOutShowsTheLongText) {
  open(150ms);
  server_.setHandler([](const testing::RecordedRequest&) { return jsonAnswer(201, {{"token", "t"}}, 600ms); });
  type(password_, QStringLiteral("12345678"));
  submit();
  EXPECT_EQ(error_->text(), QStringLiteral("Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API."));
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(stack_->depth(), 1);
}

}  // namespace
}  // namespace vesk
