#pragma once

#include <QPointer>
#include <QTemporaryDir>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "app/screens/home_screen.h"
#include "app/services/diagnostic_log.h"
#include "app/services/vpn_service.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "tests/app/screens/auth_screen_fixture.h"
#include "tests/app/services/vpn_service_environment.h"

namespace vesk::testing {

class HomeScreenTest : public AuthScreenTest {
 protected:
  // A home screen as the stack's root, replacing the fixture's placeholder; shown unless the window is to
  // stay hidden, as with --minimized.
  HomeScreen* open(bool shown = true) {
    home_ = new HomeScreen(ThemeMode::light, {}, api(), storage_, QString::fromStdString(server_.baseUrl()));
    stack_ = std::make_unique<NavigationStack>(home_);
    stack_->resize(900, 720);
    if (!shown) return home_;
    stack_->show();
    QApplication::setActiveWindow(stack_.get());
    return home_;
  }

  QPointer<HomeScreen> home_;
};

inline constexpr char kLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?security=none#node";

class HomeConnectionTest : public HomeScreenTest {
 protected:
  void SetUp() override {
    HomeScreenTest::SetUp();
    ASSERT_TRUE(tempDir_.isValid());
    ASSERT_TRUE(programDir_.isValid());
    testing::installSingBox(programDir_.path());

    VpnService::setMessenger(&messenger_);
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      calls_.push_back(call.methodName());
      if (call.methodName() == "prepareVpn") {
        result->Success(EncodableValue(preparation_));
      } else if (call.methodName() == "startVpn") {
        if (holdStarts_) {
          heldStarts_.push_back(std::move(result));
        } else {
          result->Success(next(startAnswers_, startAnswer_));
        }
      } else if (call.methodName() == "getVpnTrafficStats") {
        result->Success(next(statsAnswers_, EncodableValue()));
      } else if (call.methodName() == "hasUsableNetwork") {
        result->Success(next(networkAnswers_, EncodableValue(true)));
      } else {
        result->Success();
      }
    });
    // The link holds an address literal; nothing is looked up.
    VpnService::setEnvironment(
        testing::offlineVpnEnvironment(tempDir_.path(), programDir_.path(), QStringLiteral("203.0.113.7")));

    runTask(storage_->setToken(QStringLiteral("tok")));
    runTask(storage_->setUserProfile(QStringLiteral("1"), QStringLiteral("a@b.c")));
    runTask(storage_->setConfig(QString::fromLatin1(kLink)));
    server_.setHandler([](const RecordedRequest& r) {
      if (r.target == "/api/subscription/current") return jsonAnswer(200, {{"subscription", {{"plan", "30d"}}}});
      return jsonAnswer(404, nlohmann::json::object());
    });
  }
  void TearDown() override {
    // Counter reads of the dashboard still on their way are answered (and dropped) before the channel goes.
    stack_.reset();
    heldStarts_.clear();  // unanswered starts answer with an error
    QTest::qWait(50);
    VpnService::setMessenger(nullptr);
    VpnService::setEnvironment(VpnService::Environment::production());
    HomeScreenTest::TearDown();
  }

  HomeScreen* openSignedIn() {
    open();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(home_->view(), HomeScreen::View::signedIn, 5000); }();
    return home_;
  }
  QStringList logSince(qsizetype before) const { return DiagnosticLog::lines().mid(before); }
  static bool anyEndsWith(const QStringList& lines, const QString& tail) {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.endsWith(tail); });
  }

  QTemporaryDir tempDir_;
  QTemporaryDir programDir_;
  QueuedMessenger messenger_;
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  std::vector<std::string> calls_;
  static EncodableValue next(std::deque<EncodableValue>& queue, const EncodableValue& otherwise) {
    if (queue.empty()) return otherwise;
    EncodableValue front = std::move(queue.front());
    queue.pop_front();
    return front;
  }

  std::string preparation_ = "ready";
  EncodableValue startAnswer_ = EncodableMap{{"connected", true}};
  // Answered in order before falling back to startAnswer_ and to null counters.
  std::deque<EncodableValue> startAnswers_;
  std::deque<EncodableValue> statsAnswers_;
  std::deque<EncodableValue> networkAnswers_;
  // With holdStarts_, "startVpn" calls wait here until the test answers them.
  bool holdStarts_ = false;
  std::vector<std::unique_ptr<MethodResult>> heldStarts_;
  int count(const char* method) const { return int(std::count(calls_.begin(), calls_.end(), method)); }
};

// A core-exited answer of the counters and the text the dashboard shows for it.
inline const EncodableValue kCoreExited = EncodableMap{{"rxBytes", std::int64_t{0}},   {"txBytes", std::int64_t{0}},
                                                {"rxPackets", std::int64_t{0}}, {"txPackets", std::int64_t{0}},
                                                {"connected", false},           {"vpnErrorCode", "core_exited"},
                                                {"vpnErrorDetail", "xray exit=1"}};
inline const QString kCoreExitedMessage = QStringLiteral("Соединение прервано: xray завершился (код выхода 1).");

inline EncodableValue failedStart(const char* error) { return EncodableMap{{"connected", false}, {"error", error}}; }
// The host's answer to a start that a "stopVpn" called off.
inline const EncodableValue kCancelledStart = EncodableMap{{"connected", false}, {"vpnErrorCode", "cancelled"}};

}  // namespace vesk::testing
