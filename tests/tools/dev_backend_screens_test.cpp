// The sign-in and registration screens driven through their widgets against the development backend.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>
#include <QtCore/qtestsupport_core.h>
#include <ctime>
#include <memory>

#include "app/screens/login_screen.h"
#include "app/screens/register_screen.h"
#include "app/services/api_service.h"
#include "app/services/secret_store_file.h"
#include "app/services/storage_service.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/page_frame.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_text_field.h"
#include "tests/support/run_task.h"
#include "tests/tools/dev_backend_process.h"
#include "tools/dev_backend/totp.h"

namespace vesk {
namespace {

using testing::DevBackendProcess;
using testing::runTask;
using namespace std::chrono_literals;

// Both accounts come from --seed. Their passwords are looked up in the seed data, and only the
// second is expected to have an authenticator secret.
constexpr char kDemoEmail[] = "demo@vesk.local";
constexpr char kTotpEmail[] = "totp@vesk.local";

// The backend and its database serve the whole suite, so a fixed address would be refused as taken
// the second time it was registered. The UUID keeps each call's address new.
QString uniqueEmail() {
  return QStringLiteral("screen-%1@example.test").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// One seeded backend is shared by the suite through a static pointer, while settings, secrets,
// navigation stack and reload count start fresh, because gtest builds a new fixture object for
// each test.
class DevBackendScreens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend_ = std::make_unique<DevBackendProcess>(QStringList{QStringLiteral("--seed")});
  }
  // Dropping the pointer runs the process destructor, which stops the backend before static
  // objects are torn down.
  static void TearDownTestSuite() { backend_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    storage_ = std::make_shared<StorageService>(dir_.filePath(QStringLiteral("settings.ini")),
                                                std::make_shared<SecretStoreFile>(dir_.filePath(QStringLiteral("s"))));
    stack_ = std::make_unique<NavigationStack>(new QLabel(QStringLiteral("home")));
    stack_->resize(900, 720);
    // errorText relies on isVisible(), which is true only when the ancestors are shown too.
    // Without this call each error would read as empty.
    stack_->show();
  }

  // The limit is a parameter so that a test can make the client give up long before a slow backend
  // answers.
  std::shared_ptr<ApiService> api(const QString& url, std::chrono::milliseconds limit = kAuthTimeLimit) {
    return std::make_shared<ApiService>(url, limit);
  }
  template <typename T = QWidget>
  static T* find(QWidget* in, const char* name) {
    // findChild searches all descendants by object name, so the tests do not depend on how a page
    // nests its widgets.
    auto* w = in->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  static void type(QWidget* in, const char* field, const QString& text) {
    find<VeskTextField>(in, field)->lineEdit()->setText(text);
  }
  static QString errorText(QWidget* in, const char* box) {
    auto* b = find<VeskErrorBox>(in, box);
    // A hidden box counts as no error, even if it still holds text from an earlier attempt.
    return b->isVisible() ? b->text() : QString();
  }
  // Presses the screen's main button and waits until its request has ended or the page has closed.
  template <typename Screen>
  static void press(QPointer<Screen>& screen, const char* button) {
    // The condition is checked before any waiting, so this relies on click() marking the screen
    // busy before it returns. The QPointer is taken by reference because it turns null when the
    // page is destroyed, which also ends the wait. A failed ASSERT leaves only this helper; the
    // calling test goes on to its own checks.
    find<VeskGradientButton>(screen, button)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen || !screen->state().busy; }, 20000));
  }
  std::optional<QString> stored(QCoro::Task<std::optional<QString>> read) { return runTask(std::move(read)); }

  // A code the backend takes now, and one it refuses.
  static QString codeNow(const std::string& secret) {
    // The result is dereferenced unchecked, so the secret has to be one that totpCode accepts.
    return QString::fromStdString(*dev::totpCode(secret, std::time(nullptr)));
  }
  static QString wrongCode(const std::string& secret) {
    const int64_t now = std::time(nullptr);
    // Rules out the codes from one 30-second step back to two steps ahead, so a step change
    // between this call and the submit does not make the code valid by chance. If the current code
    // is 000000, the first digit moves on and 100000 is tried. Four codes at most are excluded, so
    // the loop ends at 400000 at the latest.
    std::string wrong = "000000";
    while (wrong == dev::totpCode(secret, now - 30) || wrong == dev::totpCode(secret, now) ||
           wrong == dev::totpCode(secret, now + 30) || wrong == dev::totpCode(secret, now + 60)) {
      wrong[0] = static_cast<char>(wrong[0] + 1);
    }
    return QString::fromStdString(wrong);
  }

  static std::unique_ptr<DevBackendProcess> backend_;
  // Members are destroyed in reverse order: the stack first, then the storage, then the folder
  // that holds the storage's files.
  QTemporaryDir dir_;
  std::shared_ptr<StorageService> storage_;
  std::unique_ptr<NavigationStack> stack_;
  // Counts calls of the callback given to the screens, which the tests expect once per completed
  // sign-in or registration.
  int reloads_ = 0;
};
std::unique_ptr<DevBackendProcess> DevBackendScreens::backend_;

TEST_F(DevBackendScreens, SignInWithoutSecondStepStoresSessionAndConfiguration) {
  // This leftover link would itself pass the scheme and host checks further down. Only the
  // comparison with the backend's own answer at the end shows that signing in replaced it.
  runTask(storage_->setConfig(QStringLiteral("vless://former-account@127.0.0.1:1")));
  QPointer<LoginScreen> screen = new LoginScreen([this] { ++reloads_; }, api(backend_->baseUrl()), storage_);
  stack_->push(screen);

  type(screen, "loginEmail", QStringLiteral("demo@vesk.local"));
  type(screen, "loginPassword", QStringLiteral("not the password"));
  press(screen, "loginSubmit");
  EXPECT_EQ(errorText(screen, "loginError"), QStringLiteral("Неверный email или пароль"));

  // The spaces check that the address is trimmed: the stored email below has none.
  type(screen, "loginEmail", QStringLiteral("  demo@vesk.local  "));
  type(screen, "loginPassword", QString::fromStdString(backend_->password(kDemoEmail)));
  press(screen, "loginSubmit");
  // press may return once the request has ended, with the page still closing, so its destruction
  // gets a wait of its own.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isNull(); }, 5000));
  EXPECT_EQ(reloads_, 1);
  // The home widget given to the stack is not counted, so depth 0 means that just the home page is
  // left.
  EXPECT_EQ(stack_->depth(), 0);
  EXPECT_EQ(stored(storage_->getUserEmail()), QStringLiteral("demo@vesk.local"));
  ASSERT_TRUE(stored(storage_->getToken()).has_value());
  const std::optional<QString> config = stored(storage_->getConfig());
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->startsWith(QStringLiteral("vless://"))) << config->toStdString();
  EXPECT_TRUE(config->contains(QStringLiteral("@127.0.0.1:"))) << config->toStdString();

  // The stored session is a working one: the backend knows this device and returns the same configuration.
  ApiService check(backend_->baseUrl());
  check.token = stored(storage_->getToken());
  check.deviceId = runTask(storage_->getOrCreateDeviceId());
  EXPECT_EQ(runTask(check.getConfig()), config);
}

TEST_F(DevBackendScreens, SignInWithAuthenticatorCodeRetriesAfterAWrongCode) {
  const std::string secret = backend_->totpSecret(kTotpEmail);
  // totpSecret gives an empty string for an account without a secret, and no code could be
  // computed from that.
  ASSERT_FALSE(secret.empty());
  QPointer<LoginScreen> screen = new LoginScreen([this] { ++reloads_; }, api(backend_->baseUrl()), storage_);
  stack_->push(screen);
  type(screen, "loginEmail", QString::fromLatin1(kTotpEmail));
  type(screen, "loginPassword", QString::fromStdString(backend_->password(kTotpEmail)));
  press(screen, "loginSubmit");
  // A correct password alone keeps the same screen open, now in its second step and holding a
  // temporary token.
  ASSERT_TRUE(screen->state().totpStep);
  EXPECT_TRUE(screen->state().tempToken.has_value());
  EXPECT_EQ(stack_->topFrame()->title(), QStringLiteral("Двухфакторный вход"));
  EXPECT_EQ(errorText(screen, "loginError"), QString());

  type(screen, "loginCode", wrongCode(secret));
  press(screen, "loginSubmit");
  EXPECT_EQ(errorText(screen, "loginError"), QStringLiteral("Неверный код"));
  // A session may be stored only after the second step succeeds.
  EXPECT_EQ(stored(storage_->getToken()), std::nullopt);

  // The wrong code leaves the second step open, so a retry needs just a new code and not the
  // password again. The added spaces must be ignored.
  type(screen, "loginCode", QStringLiteral(" ") + codeNow(secret) + QStringLiteral(" "));
  press(screen, "loginSubmit");
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isNull(); }, 5000));
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(stored(storage_->getUserEmail()), QString::fromLatin1(kTotpEmail));
  EXPECT_TRUE(stored(storage_->getConfig()).value_or(QString()).startsWith(QStringLiteral("vless://")));
}

TEST_F(DevBackendScreens, RegistrationWithAndWithoutNameAndTheBackendsRefusals) {
  // A null name stands for a field left empty; the other has spaces around it. Both must lead to a
  // finished registration.
  for (const QString& name : {QString(), QStringLiteral("  Анна  ")}) {
    const QString email = uniqueEmail();
    QPointer<RegisterScreen> screen = new RegisterScreen([this] { ++reloads_; }, api(backend_->baseUrl()), storage_);
    stack_->push(screen);
    type(screen, "registerEmail", email);
    type(screen, "registerPassword", QStringLiteral("short"));
    press(screen, "registerSubmit");
    EXPECT_EQ(errorText(screen, "registerError"), QStringLiteral("Пароль минимум 8 символов"));

    // The refused page stays open with its email kept, so only the password and the name are typed
    // before the second press.
    type(screen, "registerPassword", QStringLiteral("long enough"));
    type(screen, "registerName", name);
    press(screen, "registerSubmit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isNull(); }, 5000));
    EXPECT_EQ(stored(storage_->getUserEmail()), email.toLower());
    EXPECT_TRUE(stored(storage_->getConfig()).value_or(QString()).startsWith(QStringLiteral("vless://")));

    // The same address again: the backend's own text.
    QPointer<RegisterScreen> again = new RegisterScreen([this] { ++reloads_; }, api(backend_->baseUrl()), storage_);
    stack_->push(again);
    type(again, "registerEmail", email);
    type(again, "registerPassword", QStringLiteral("long enough"));
    press(again, "registerSubmit");
    EXPECT_EQ(errorText(again, "registerError"), QStringLiteral("Пользователь с таким email уже существует"));
    // A refused registration does not close its page, so it is removed by hand before the next
    // round.
    stack_->pop();
  }
  // One call per name: the two repeated registrations must not add any.
  EXPECT_EQ(reloads_, 2);
}

TEST_F(DevBackendScreens, TooManyFailedSignInsShowTheBackendsText) {
  // A backend of its own, so that the limit of one failure does not lock the demo account for the
  // other tests.
  DevBackendProcess strict({QStringLiteral("--seed"), QStringLiteral("--sign-in-limit"), QStringLiteral("1")});
  QPointer<LoginScreen> screen = new LoginScreen([this] { ++reloads_; }, api(strict.baseUrl()), storage_);
  stack_->push(screen);
  type(screen, "loginEmail", QString::fromLatin1(kDemoEmail));
  type(screen, "loginPassword", QStringLiteral("not the password"));
  press(screen, "loginSubmit");
  EXPECT_EQ(errorText(screen, "loginError"), QStringLiteral("Неверный email или пароль"));

  // Even the right password is refused for now, and the screen says why.
  type(screen, "loginPassword", QString::fromStdString(strict.password(kDemoEmail)));
  press(screen, "loginSubmit");
  // Reading the error box needs a living screen, so a page that closed after all must stop the
  // test here.
  ASSERT_FALSE(screen.isNull());
  EXPECT_EQ(errorText(screen, "loginError"),
            QStringLiteral("Слишком много попыток входа. Попробуйте снова через минуту."));
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(stored(storage_->getToken()), std::nullopt);
}

TEST_F(DevBackendScreens, SlowBackendShowsTheTimeOutTexts) {
  // The backend answers after 1500 ms and the client gives up after 200 ms, so the time-out comes
  // first. The expected text still names 90 s: its wording does not follow the limit passed to
  // ApiService.
  DevBackendProcess slow({QStringLiteral("--seed"), QStringLiteral("--delay-ms"), QStringLiteral("1500")});
  QPointer<LoginScreen> login = new LoginScreen([this] { ++reloads_; }, api(slow.baseUrl(), 200ms), storage_);
  stack_->push(login);
  type(login, "loginEmail", QString::fromLatin1(kDemoEmail));
  type(login, "loginPassword", QString::fromStdString(slow.password(kDemoEmail)));
  press(login, "loginSubmit");
  EXPECT_EQ(errorText(login, "loginError"),
            QStringLiteral("Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API."));

  QPointer<RegisterScreen> reg = new RegisterScreen([this] { ++reloads_; }, api(slow.baseUrl(), 200ms), storage_);
  stack_->push(reg);
  type(reg, "registerEmail", uniqueEmail());
  type(reg, "registerPassword", QStringLiteral("long enough"));
  press(reg, "registerSubmit");
  EXPECT_EQ(errorText(reg, "registerError"),
            QStringLiteral("Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API."));
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(stored(storage_->getToken()), std::nullopt);
}

}  // namespace
}  // namespace vesk
