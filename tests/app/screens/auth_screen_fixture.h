/*
 * Lets tests drive real pages without a real backend. The base fixture builds the store and the
 * stack, and its helpers show a page, find its widgets by object name, operate them and read back
 * what the loopback server received. The template adds what sign-in forms share: openForm creates
 * the page and remembers its widgets, and submit clicks the button and waits. openForm has to come
 * first, because the widget pointers are null until then.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/services/api_service.h"
#include "app/services/secret_store_file.h"
#include "app/services/storage_service.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_text_field.h"
#include "tests/app/widgets/vesk_components_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

namespace vesk::testing {

// A sign-in screen pushed on a navigation stack, with a private store in a temporary folder and a
// scripted loopback backend.
class AuthScreenTest : public ThemedWidgetTest {
 protected:
  void SetUp() override {
    ThemedWidgetTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    storage_ = std::make_shared<StorageService>(dir_.filePath(QStringLiteral("settings.ini")),
                                                std::make_shared<SecretStoreFile>(dir_.filePath(QStringLiteral("s"))));
    root_ = new QLabel(QStringLiteral("home"));
    stack_ = std::make_unique<NavigationStack>(root_);
    stack_->resize(900, 720);
  }
  void TearDown() override {
    // The stack goes first, while the server and the store still exist and before the base class
    // undoes its own setup.
    stack_.reset();
    ThemedWidgetTest::TearDown();
  }

  std::shared_ptr<ApiService> api(std::chrono::milliseconds limit = kAuthTimeLimit) const {
    return std::make_shared<ApiService>(QString::fromStdString(server_.baseUrl()), limit);
  }
  // Shows `screen` as the top page of the stack in an active window.
  template <typename Screen>
  Screen* show(Screen* screen) {
    stack_->push(screen);
    stack_->show();
    QApplication::setActiveWindow(stack_.get());
    return screen;
  }

  template <typename T = QWidget>
  T* find(QWidget* in, const char* name) {
    // A missing widget is reported by name but does not stop the test, so a caller that
    // dereferences the result needs its own ASSERT.
    auto* w = in->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // A busy button holds a progress indicator in place of its label, and the text is then empty.
  static QString buttonText(VeskGradientButton* button) {
    auto* label = qobject_cast<VeskButtonLabel*>(button->child());
    return label ? label->text() : QString();
  }
  static bool spinning(VeskGradientButton* button) {
    return qobject_cast<VeskProgressIndicator*>(button->child()) != nullptr;
  }
  static void type(VeskTextField* field, const QString& text) { field->lineEdit()->setText(text); }
  static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

  std::vector<RecordedRequest> requests(const std::string& target) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server_.requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }

  // Static, so that the initializer of server_ can use it in a lambda that captures nothing.
  static CannedResponse jsonAnswer(int status, const nlohmann::json& body,
                                   std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    CannedResponse r;
    r.status = status;
    r.reason = status < 300 ? "OK" : "Refused";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body.dump();
    r.delay = delay;
    return r;
  }

  std::optional<QString> stored(QCoro::Task<std::optional<QString>> read) { return runTask(std::move(read)); }

  // Declared first and so destroyed last: the folder is removed after the fixture has let go of
  // the members that use it.
  QTemporaryDir dir_;
  std::shared_ptr<StorageService> storage_;
  // Until a test sets its own handler, any request is answered with a 500 and an empty object.
  LoopbackHttpServer server_{[](const RecordedRequest&) { return jsonAnswer(500, nlohmann::json::object()); }};
  QLabel* root_ = nullptr;
  std::unique_ptr<NavigationStack> stack_;
  int reloads_ = 0;
};

// A sign-in page (a SignInForm) on the stack of AuthScreenTest with the widgets every such page has.
template <typename Screen>
class SignInFormTest : public AuthScreenTest {
 protected:
  // Shows a new page whose reloads are counted and finds its form's widgets, named after `prefix`.
  void openForm(const std::string& prefix, std::chrono::milliseconds limit) {
    screen_ = show(new Screen([this] { ++reloads_; }, api(limit), storage_));
    // The names are built from the prefix: "login" would look up loginEmail, loginPassword,
    // loginSubmit and loginError. Unlike screen_, these plain pointers do not turn null when the
    // page is deleted.
    email_ = find<VeskTextField>(screen_, (prefix + "Email").c_str());
    password_ = find<VeskTextField>(screen_, (prefix + "Password").c_str());
    button_ = find<VeskGradientButton>(screen_, (prefix + "Submit").c_str());
    error_ = find<VeskErrorBox>(screen_, (prefix + "Error").c_str());
  }
  // Presses the main button and waits until the request it started has ended.
  void submit() {
    click(button_);
    // A sign-in may delete its page, which clears the QPointer. That also counts as ended, and the
    // null check has to come before state() is read.
    QTRY_VERIFY_WITH_TIMEOUT(!screen_ || !screen_->state().busy, 10000);
  }

  QPointer<Screen> screen_;
  VeskTextField *email_ = nullptr, *password_ = nullptr;
  VeskGradientButton* button_ = nullptr;
  VeskErrorBox* error_ = nullptr;
};

}  // namespace vesk::testing
