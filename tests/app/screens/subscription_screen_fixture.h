#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QUuid>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/screens/subscription_screen.h"
#include "app/services/api_service.h"
#include "app/widgets/navigation_stack.h"
#include "tests/app/services/recording_link_opener.h"
#include "tests/app/widgets/vesk_components_fixture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"
#include "tests/tools/dev_backend_process.h"

namespace vesk::testing {

// The subscription page pushed on a navigation stack, against the development backend (transfers never
// arrive on their own) or a scripted loopback server.
class SubscriptionScreenTest : public ThemedWidgetTest {
 protected:
  static void SetUpTestSuite() {
    backend_ = std::make_unique<DevBackendProcess>(
        QStringList{QStringLiteral("--crypto-delay-ms"), QStringLiteral("86400000")});
  }
  static void TearDownTestSuite() { backend_.reset(); }

  void SetUp() override {
    ThemedWidgetTest::SetUp();
    stack_ = std::make_unique<NavigationStack>(new QLabel(QStringLiteral("home")));
    stack_->resize(1100, 760);
  }
  void TearDown() override {
    stack_.reset();
    ThemedWidgetTest::TearDown();
  }

  // A fresh account on the development backend, signed in on a new client.
  static std::shared_ptr<ApiService> newAccount() {
    auto api = std::make_shared<ApiService>(backend_->baseUrl());
    const QString email = QStringLiteral("sub-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    const nlohmann::json reply = runTask(api->register_(email, QStringLiteral("long enough"), std::nullopt));
    api->deviceId = QStringLiteral("abcdef0123456789");
    api->token = QString::fromStdString(reply.at("token").get<std::string>());
    return api;
  }
  // A client of the scripted server, signed in.
  std::shared_ptr<ApiService> scriptedApi() const {
    auto api = std::make_shared<ApiService>(QString::fromStdString(server_.baseUrl()));
    api->token = QStringLiteral("token");
    api->deviceId = QStringLiteral("device");
    return api;
  }

  SubscriptionScreen* open(std::shared_ptr<ApiService> api) {
    auto* screen = new SubscriptionScreen(std::move(api), [this] { ++reloads_; }, &opener_);
    stack_->push(screen);
    stack_->show();
    QApplication::setActiveWindow(stack_.get());
    return screen;
  }
  static bool waitLoaded(SubscriptionScreen* screen) {
    return QTest::qWaitFor([&] { return !screen->state().loading; }, 30000);
  }

  template <typename T = QWidget>
  T* find(QWidget* in, const QString& name) {
    auto* w = in->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  static void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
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
  // A backend with `plans`, `subscription` and `history`; every other request gets `other`.
  void script(nlohmann::json plans, nlohmann::json subscription, nlohmann::json history,
              std::function<CannedResponse(const RecordedRequest&)> other = nullptr) {
    server_.setHandler([=](const RecordedRequest& r) {
      if (r.target == "/api/subscription/plans") return jsonAnswer(200, {{"plans", plans}});
      if (r.target == "/api/subscription/current") return jsonAnswer(200, {{"subscription", subscription}});
      if (r.target.rfind("/api/payments/history", 0) == 0) return jsonAnswer(200, {{"payments", history}});
      return other ? other(r) : jsonAnswer(500, {{"error", "unexpected"}});
    });
  }

  static inline std::unique_ptr<DevBackendProcess> backend_;
  LoopbackHttpServer server_{[](const RecordedRequest&) { return CannedResponse{}; }};
  RecordingOpener opener_;
  std::unique_ptr<NavigationStack> stack_;
  int reloads_ = 0;
};

}  // namespace vesk::testing
