#include "app/screens/home_dashboard_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <limits>

#include "app/screens/copy_row.h"
#include "app/screens/disconnect_button.h"
#include "app/screens/proxy_address_panel.h"
#include "app/widgets/vesk_icon_button.h"
#include "app/screens/shield_icon.h"
#include "app/screens/subscription_banner.h"
#include "app/screens/subscription_screen.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_status_pill.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?security=none#node";

// --- formatters ---

TEST(HomeDashboardFormatTest, BytesStepBy1024WithHalfUpRounding) {
  const std::vector<std::pair<qint64, const char*>> cases{
      {std::numeric_limits<qint64>::min(), "0 Б"},
      {-1, "0 Б"},
      {0, "0 Б"},
      {1, "1 Б"},
      {512, "512 Б"},
      {1023, "1023 Б"},
      {1024, "1.0 КБ"},
      {1126, "1.1 КБ"},
      {1279, "1.2 КБ"},
      {1280, "1.3 КБ"},  // exactly 1.25: the half goes up
      {1536, "1.5 КБ"},
      {1048575, "1024.0 КБ"},  // just under the boundary shows the boundary in the smaller unit
      {1048576, "1.00 МБ"},
      {1572864, "1.50 МБ"},
      {1073741823, "1024.00 МБ"},
      {1073741824, "1.00 ГБ"},
      {5LL * 1073741824 + 536870912, "5.50 ГБ"},
      {1099511627776LL, "1024.00 ГБ"},
      {std::numeric_limits<qint64>::max(), "8589934592.00 ГБ"},
  };
  for (const auto& [n, expected] : cases) {
    EXPECT_EQ(HomeDashboardTab::_formatBytes(n), QString::fromUtf8(expected)) << n;
  }
}

TEST(HomeDashboardFormatTest, PacketsGroupThenShortenToThousandsAndMillions) {
  const std::vector<std::pair<qint64, const char*>> cases{
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1 000"},
      {12345, "12 345"},
      {99999, "99 999"},
      {100000, "100.0k"},
      {100050, "100.1k"},  // exactly 100.05: the half goes up
      {123456, "123.5k"},
      {999949, "999.9k"},
      {999999, "1000.0k"},
      {1000000, "1.00M"},
      {1235000, "1.24M"},
      {1500000, "1.50M"},
      {987654321, "987.65M"},
      {-1234, "-1 234"},
  };
  for (const auto& [n, expected] : cases) {
    const QString text = HomeDashboardTab::_formatPackets(n);
    EXPECT_EQ(text, QString::fromUtf8(expected)) << n;
    // Groups are separated by an ordinary space, never a non-breaking one.
    EXPECT_FALSE(text.contains(QChar(0x00A0)));
    EXPECT_FALSE(text.contains(QChar(0x202F)));
  }
}

// --- banner ---

HomeDashboardTab::Inputs withSubscription(std::optional<json> subscription) {
  HomeDashboardTab::Inputs in;
  in.config = QString::fromLatin1(kLink);
  in.currentSubscription = std::move(subscription);
  return in;
}

TEST(HomeDashboardBannerTest, DaysLeftTruncateTowardZeroWithRussianPlurals) {
  const QDateTime now(QDate(2024, 5, 10), QTime(12, 0), Qt::UTC);
  const QString expired = QStringLiteral("Подписка истекла — продлите в «Подписка и оплата».");
  const auto ahead = [&](qint64 hours) { return now.addSecs(hours * 3600).toString(Qt::ISODate).toStdString(); };
  struct Case {
    json expiresAt;
    std::optional<QString> banner;
  };
  const std::vector<Case> cases{
      {ahead(36), QStringLiteral("Активна ещё 1 день.")},
      {ahead(-12), QStringLiteral("Активна ещё 0 дней.")},
      {ahead(23), QStringLiteral("Активна ещё 0 дней.")},
      {ahead(-23), QStringLiteral("Активна ещё 0 дней.")},
      {ahead(-24), expired},
      {ahead(-30), expired},
      {ahead(24 * 3), QStringLiteral("Активна ещё 3 дня.")},
      {ahead(24 * 5), QStringLiteral("Активна ещё 5 дней.")},
      {ahead(24 * 11), QStringLiteral("Активна ещё 11 дней.")},
      {ahead(24 * 14), QStringLiteral("Активна ещё 14 дней.")},
      {ahead(24 * 21), QStringLiteral("Активна ещё 21 день.")},
      {ahead(24 * 22), QStringLiteral("Активна ещё 22 дня.")},
      {ahead(24 * 101), QStringLiteral("Активна ещё 101 день.")},
      {ahead(24 * 111), QStringLiteral("Активна ещё 111 дней.")},
      {ahead(24 * 112), QStringLiteral("Активна ещё 112 дней.")},
      // Other ways of writing an instant.
      {"2024-05-12T00:00:00.000Z", QStringLiteral("Активна ещё 1 день.")},
      {"2024-05-12T00:00:00.123456Z", QStringLiteral("Активна ещё 1 день.")},
      {"2024-05-12T03:00:00+03:00", QStringLiteral("Активна ещё 1 день.")},
      {"2024-05-09T00:00:00Z", expired},
      // No banner.
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"2024-13-40T00:00:00Z", std::nullopt},
      {12345, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiresAt.dump());
    HomeDashboardTab tab(withSubscription(json{{"plan", "30d"}, {"expiresAt", c.expiresAt}}));
    EXPECT_EQ(tab._subscriptionBanner(now), c.banner);
  }
}

TEST(HomeDashboardBannerTest, ZonelessTimesAreLocalAndMissingRecordsShowNothing) {
  const QDateTime localNow(QDate(2024, 5, 10), QTime(12, 0));
  {
    HomeDashboardTab tab(withSubscription(json{{"expiresAt", "2024-05-11T18:00:00"}}));
    EXPECT_EQ(tab._subscriptionBanner(localNow), QStringLiteral("Активна ещё 1 день."));
  }
  {
    // A date alone is local midnight: 36 hours ahead.
    HomeDashboardTab tab(withSubscription(json{{"expiresAt", "2024-05-12"}}));
    EXPECT_EQ(tab._subscriptionBanner(localNow), QStringLiteral("Активна ещё 1 день."));
  }
  for (const std::optional<json>& record : {std::optional<json>(), std::optional<json>(json::object()),
                                           std::optional<json>(json{{"plan", "30d"}}),
                                           std::optional<json>(json::array())}) {
    HomeDashboardTab tab(withSubscription(record));
    EXPECT_EQ(tab._subscriptionBanner(localNow), std::nullopt);
    EXPECT_EQ(tab._subscriptionBanner(), std::nullopt);
  }
}

// --- the tab on screen ---

class HomeDashboardTabTest : public testing::ThemedWidgetTest {
 protected:
  void TearDown() override {
    stack_.reset();
    ThemedWidgetTest::TearDown();
  }

  HomeDashboardTab::Inputs inputs(bool connected = false, bool connecting = false) {
    HomeDashboardTab::Inputs in;
    in.config = QString::fromLatin1(kLink);
    in.connected = connected;
    in.connecting = connecting;
    in.onConnect = [this] { ++connects_; };
    in.onDisconnect = [this] { ++disconnects_; };
    in.onCancel = [this] { ++cancels_; };
    in.onRefresh = [this] { ++refreshes_; };
    return in;
  }
  // The tab as the root of a shown navigation stack, as the shell's first tab sits in the window.
  HomeDashboardTab* show(HomeDashboardTab::Inputs in) {
    tab_ = new HomeDashboardTab(std::move(in), nullptr);
    stack_ = std::make_unique<NavigationStack>(tab_);
    stack_->resize(900, 720);
    stack_->show();
    QApplication::setActiveWindow(stack_.get());
    return tab_;
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    auto* w = tab_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString text(const char* name) const { return find<QLabel>(name)->text(); }
  bool shown(const char* name) const { return find(name)->isVisible(); }
  static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  // The four labels of the strip: received packets, received bytes, sent packets, sent bytes.
  QStringList strip() const {
    return {text("dashboardReceivedPackets"), text("dashboardReceived"), text("dashboardSentPackets"),
            text("dashboardSent")};
  }
  static QStringList zeros() { return {"0", "0 Б", "0", "0 Б"}; }

  std::unique_ptr<NavigationStack> stack_;
  QPointer<HomeDashboardTab> tab_;
  int connects_ = 0;
  int disconnects_ = 0;
  int cancels_ = 0;
  int refreshes_ = 0;
};

TEST_F(HomeDashboardTabTest, IdleConnectingAndConnectedStatesWithTheirButtons) {
  show(inputs());
  EXPECT_EQ(tab_->objectName(), QStringLiteral("homeDashboard"));
  auto* pill = find<VeskStatusPill>("dashboardStatus");
  auto* shield = find<ShieldIcon>("dashboardShield");
  auto* connect = find<VeskGradientButton>("dashboardConnect");
  auto* disconnect = find<DisconnectButton>("dashboardDisconnect");
  auto* refresh = find<VeskButton>("dashboardRefresh");
  const VeskTheme& t = currentTheme();

  // Idle.
  EXPECT_FALSE(pill->isActive());
  EXPECT_EQ(pill->label(), QStringLiteral("Выкл."));
  EXPECT_FALSE(shield->isFilled());
  EXPECT_EQ(shield->color(), t.colors.onSurfaceVariant);
  EXPECT_EQ(text("dashboardTitle"), QStringLiteral("Готово к подключению"));
  EXPECT_EQ(find<QLabel>("dashboardTitle")->palette().color(QPalette::WindowText), t.colors.onSurface);
  EXPECT_TRUE(shown("dashboardHint"));
  EXPECT_EQ(text("dashboardHint"), QStringLiteral("Нажмите «Подключиться»."));
  EXPECT_FALSE(shown("dashboardTraffic"));
  EXPECT_TRUE(connect->isVisible());
  EXPECT_EQ(connect->minimumButtonHeight(), 46);
  auto* label = qobject_cast<VeskButtonLabel*>(connect->child());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Подключиться"));
  EXPECT_FALSE(disconnect->isVisible());
  EXPECT_FALSE(shown("dashboardNoSubscription"));
  click(connect);
  EXPECT_EQ(connects_, 1);

  // Connecting: no hint, a spinner, and taps that do nothing although the button takes them.
  tab_->setInputs(inputs(false, true));
  EXPECT_FALSE(shown("dashboardHint"));
  EXPECT_NE(qobject_cast<VeskProgressIndicator*>(connect->child()), nullptr);
  EXPECT_TRUE(connect->isEnabled());
  click(connect);
  click(connect);
  EXPECT_EQ(connects_, 1);
  EXPECT_FALSE(disconnect->isVisible());
  EXPECT_EQ(pill->label(), QStringLiteral("Выкл."));

  // Connected.
  tab_->setInputs(inputs(true));
  EXPECT_TRUE(pill->isActive());
  EXPECT_EQ(pill->label(), QStringLiteral("В сети"));
  EXPECT_TRUE(shield->isFilled());
  EXPECT_EQ(shield->color(), QColor::fromRgba(0xFF10B981));
  EXPECT_EQ(text("dashboardTitle"), QStringLiteral("Защищённое соединение"));
  EXPECT_EQ(find<QLabel>("dashboardTitle")->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF059669));
  EXPECT_FALSE(shown("dashboardHint"));
  EXPECT_TRUE(shown("dashboardTraffic"));
  EXPECT_FALSE(connect->isVisible());
  ASSERT_TRUE(disconnect->isVisible());
  EXPECT_TRUE(disconnect->isEnabled());
  EXPECT_EQ(disconnect->label()->text(), QStringLiteral("Отключиться"));
  EXPECT_EQ(disconnect->background(), t.colors.error);
  EXPECT_EQ(disconnect->label()->color(), t.colors.onError);
  EXPECT_EQ(disconnect->sizeHint().height(), 46);
  click(disconnect);
  EXPECT_EQ(disconnects_, 1);

  // Connected while an attempt runs: the disconnect is disabled.
  tab_->setInputs(inputs(true, true));
  EXPECT_FALSE(disconnect->isEnabled());
  click(disconnect);
  EXPECT_EQ(disconnects_, 1);

  // Back to idle: the label replaces the spinner.
  tab_->setInputs(inputs());
  label = qobject_cast<VeskButtonLabel*>(connect->child());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Подключиться"));

  // The refresh is always there and enabled.
  for (const auto& in : {inputs(), inputs(false, true), inputs(true), inputs(true, true)}) {
    tab_->setInputs(in);
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_TRUE(refresh->isEnabled());
    click(refresh);
  }
  EXPECT_EQ(refreshes_, 4);
  EXPECT_EQ(refresh->label()->text(), QStringLiteral("Обновить конфиг"));
}

TEST_F(HomeDashboardTabTest, DarkThemeKeepsTheGreensAndUsesItsOwnErrorColours) {
  useDark();
  show(inputs(true));
  const VeskTheme& t = currentTheme();
  EXPECT_EQ(find<ShieldIcon>("dashboardShield")->color(), QColor::fromRgba(0xFF10B981));
  EXPECT_EQ(find<QLabel>("dashboardTitle")->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF059669));
  EXPECT_EQ(find<DisconnectButton>("dashboardDisconnect")->background(), QColor::fromRgba(0xFFF87171));
  EXPECT_EQ(find<DisconnectButton>("dashboardDisconnect")->label()->color(), t.colors.onError);
  tab_->setInputs(inputs());
  EXPECT_EQ(find<ShieldIcon>("dashboardShield")->color(), t.colors.onSurfaceVariant);
  EXPECT_EQ(find<QLabel>("dashboardTitle")->palette().color(QPalette::WindowText), QColor::fromRgba(0xFFF1F5F9));
}

TEST_F(HomeDashboardTabTest, ErrorAndBannerShowWhenGivenAndTheErrorCanBeSelected) {
  auto in = inputs();
  show(in);
  EXPECT_FALSE(shown("dashboardError"));
  EXPECT_FALSE(shown("dashboardBanner"));

  in.error = QStringLiteral("Exception: Туннель не поднялся");
  in.currentSubscription = json{{"expiresAt", QDateTime::currentDateTimeUtc().addSecs(36 * 3600).toString(Qt::ISODate).toStdString()}};
  tab_->setInputs(in);
  ASSERT_TRUE(shown("dashboardError"));
  // Shown exactly as given.
  EXPECT_EQ(find<VeskErrorBox>("dashboardError")->text(), QStringLiteral("Exception: Туннель не поднялся"));
  auto* errorText = find<VeskErrorBox>("dashboardError")->findChild<QLabel*>(QStringLiteral("errorText"));
  ASSERT_NE(errorText, nullptr);
  EXPECT_TRUE(errorText->textInteractionFlags() & Qt::TextSelectableByMouse);
  ASSERT_TRUE(shown("dashboardBanner"));
  EXPECT_EQ(find<SubscriptionBanner>("dashboardBanner")->text(), QStringLiteral("Активна ещё 1 день."));

  in.error.reset();
  in.currentSubscription = json{{"expiresAt", "not a date"}};
  tab_->setInputs(in);
  EXPECT_FALSE(shown("dashboardError"));
  EXPECT_FALSE(shown("dashboardBanner"));
}

TEST_F(HomeDashboardTabTest, DisconnectIsInertWhileTheStopRuns) {
  auto in = inputs(true);
  in.disconnecting = true;
  show(in);
  auto* disconnect = find<DisconnectButton>("dashboardDisconnect");
  ASSERT_TRUE(disconnect->isVisible());
  EXPECT_FALSE(disconnect->isEnabled());
  click(disconnect);
  EXPECT_EQ(disconnects_, 0);
  in.disconnecting = false;
  tab_->setInputs(in);
  EXPECT_TRUE(disconnect->isEnabled());
  click(disconnect);
  EXPECT_EQ(disconnects_, 1);
}

TEST_F(HomeDashboardTabTest, EmptyErrorTextShowsNoBox) {
  auto in = inputs();
  in.error = QStringLiteral("Туннель не поднялся");
  show(in);
  ASSERT_TRUE(shown("dashboardError"));
  // A failure without a text leaves nothing to read: no empty red box.
  in.error = QString();
  tab_->setInputs(in);
  EXPECT_FALSE(shown("dashboardError"));
}

TEST_F(HomeDashboardTabTest, WithoutConfigurationTheSubscriptionBlockOpensThePageAndRefreshes) {
  for (const std::optional<QString>& config : {std::optional<QString>(), std::optional<QString>(QString())}) {
    auto in = inputs(true);  // even while connected
    in.config = config;
    show(in);
    EXPECT_TRUE(shown("dashboardNoSubscription"));
    EXPECT_FALSE(shown("dashboardConnection"));
    EXPECT_EQ(text("dashboardNoSubscriptionTitle"), QStringLiteral("Нужна подписка"));
    auto* subscribe = find<VeskGradientButton>("dashboardOpenSubscription");
    EXPECT_EQ(subscribe->minimumButtonHeight(), 48);
    auto* label = qobject_cast<VeskButtonLabel*>(subscribe->child());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Оформить подписку"));

    click(subscribe);
    ASSERT_EQ(stack_->depth(), 1);
    auto* page = qobject_cast<SubscriptionScreen*>(stack_->topPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Подписка и оплата"));
    stack_->pop();

    const int before = refreshes_;
    auto* status = find<VeskButton>("dashboardRefreshStatus");
    EXPECT_EQ(status->label()->text(), QStringLiteral("Обновить статус"));
    click(status);
    EXPECT_EQ(refreshes_, before + 1);
  }
  // A configuration arriving later brings the connection block.
  tab_->setInputs(inputs());
  EXPECT_FALSE(shown("dashboardNoSubscription"));
  EXPECT_TRUE(shown("dashboardConnection"));
}

// --- counters and cancel ---

TEST_F(HomeDashboardTabTest, ShowsTheCountersItIsHandedWhileConnected) {
  show(inputs(true));
  EXPECT_EQ(strip(), zeros());
  tab_->setStats({1536, 1048576, 123456, 1000});
  EXPECT_EQ(strip(), (QStringList{"123.5k", "1.5 КБ", "1 000", "1.00 МБ"}));
  // Other inputs leave the figures alone.
  auto in = inputs(true);
  in.error = QStringLiteral("ошибка");
  tab_->setInputs(in);
  EXPECT_EQ(strip(), (QStringList{"123.5k", "1.5 КБ", "1 000", "1.00 МБ"}));
  tab_->setStats({2048, 512, 12, 1500000});
  EXPECT_EQ(strip(), (QStringList{"12", "2.0 КБ", "1.50M", "512 Б"}));
  tab_->setInputs(inputs());
  EXPECT_FALSE(shown("dashboardTraffic"));
}

TEST_F(HomeDashboardTabTest, CancelShowsOnlyWhileConnectingAndIsInertOnceCancelled) {
  show(inputs());
  auto* cancel = find<VeskButton>("dashboardCancel");
  EXPECT_FALSE(cancel->isVisible());
  tab_->setInputs(inputs(false, true));
  ASSERT_TRUE(cancel->isVisible());
  EXPECT_EQ(cancel->label()->text(), QStringLiteral("Отменить"));
  click(cancel);
  EXPECT_EQ(cancels_, 1);
  auto in = inputs(false, true);
  in.cancelling = true;
  tab_->setInputs(in);
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_FALSE(cancel->isEnabled());
  click(cancel);
  EXPECT_EQ(cancels_, 1);
  tab_->setInputs(inputs(true));
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_EQ(connects_, 0);
}

// Proxy mode: the address to copy while connected, what the desktop setting did, bytes large, and no
// figures shown as such rather than as zeros.
TEST_F(HomeDashboardTabTest, ProxyModeShowsTheAddressToCopyAndTheBytesTheCoreCounts) {
  auto in = inputs(true);
  in.proxyAddress = QStringLiteral("127.0.0.1:40001");
  show(in);
  ASSERT_TRUE(shown("dashboardProxy"));
  auto* row = find<CopyRow>("dashboardProxyAddress");
  EXPECT_EQ(row->value(), QStringLiteral("127.0.0.1:40001"));
  EXPECT_EQ(text("dashboardProxyNote"), QString::fromUtf8(ProxyAddressPanel::kDesktopUnchanged));
  click(row->copyButton());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("127.0.0.1:40001"));

  in.desktopProxyChanged = true;
  tab_->setInputs(in);
  EXPECT_EQ(text("dashboardProxyNote"), QString::fromUtf8(ProxyAddressPanel::kDesktopChanged));

  tab_->setStats({1536, 1048576, 0, 0});
  EXPECT_EQ(strip(), (QStringList{"1.5 КБ", "", "1.00 МБ", ""}));
  VpnTrafficStats none;
  none.available = false;
  tab_->setStats(none);
  EXPECT_EQ(strip(), (QStringList{"—", "ядро не даёт счётчиков", "—", "ядро не даёт счётчиков"}));

  // Disconnected, or in full-tunnel mode, there is no address to show.
  tab_->setInputs(inputs());
  EXPECT_FALSE(find("dashboardProxy")->isVisible());
  tab_->setInputs(inputs(true));
  EXPECT_FALSE(find("dashboardProxy")->isVisible());
  tab_->setStats({1536, 1048576, 123456, 1000});
  EXPECT_EQ(strip(), (QStringList{"123.5k", "1.5 КБ", "1 000", "1.00 МБ"}));
}

// The card gives back the room of the counters and the proxy address once disconnected.
TEST_F(HomeDashboardTabTest, AfterAConnectionTheCardIsAsShortAsBefore) {
  show(inputs());
  QTest::qWait(50);
  const int idle = find("dashboardConnection")->height();
  for (const char* proxyAddress : {"", "127.0.0.1:40001"}) {
    SCOPED_TRACE(proxyAddress);
    auto in = inputs(true);
    in.proxyAddress = QString::fromLatin1(proxyAddress);
    tab_->setInputs(in);
    QTest::qWait(50);
    EXPECT_GT(find("dashboardConnection")->height(), idle);
    tab_->setInputs(inputs());
    // The card follows once the layouts have passed the request up.
    for (int i = 0; i < 40 && find("dashboardConnection")->height() != idle; ++i) QTest::qWait(25);
    EXPECT_EQ(find("dashboardConnection")->height(), idle);
  }
}

}  // namespace
}  // namespace vesk
