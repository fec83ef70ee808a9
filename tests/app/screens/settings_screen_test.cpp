#include "app/screens/settings_screen.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QSettings>

#include "app/foundation/constants.h"
#include "app/screens/settings_tile.h"
#include "app/services/diagnostic_log.h"
#include "app/services/link_opener.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_dialog.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_page_header.h"
#include "app/widgets/vesk_section_label.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "tests/app/screens/auth_screen_fixture.h"
#include "tests/app/services/fake_secret_store.h"
#include "tests/app/services/recording_link_opener.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CannedResponse;
using testing::RecordedRequest;
using testing::runTask;

const QString kEllipsis = QStringLiteral("…");
const QString kBefore = QStringLiteral("clipboard before");

// Serves as the process-wide link opener while it lives.
class InstalledOpener : public testing::RecordingOpener {
 public:
  InstalledOpener() { LinkOpener::setInstance(this); }
  ~InstalledOpener() override { LinkOpener::setInstance(nullptr); }
};

// The settings tab as the root of a window's navigation stack, over the fixture's private store and
// scripted loopback backend, with a signed-in client and callbacks that count their calls.
class SettingsScreenTest : public testing::AuthScreenTest {
 protected:
  void SetUp() override {
    AuthScreenTest::SetUp();
    QGuiApplication::clipboard()->setText(kBefore);
  }

  void storeProfile(const QString& id, const std::optional<QString>& email) {
    QSettings settings(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(QLatin1String(StorageService::kUserIdKey), id);
    if (email) settings.setValue(QLatin1String(StorageService::kUserEmailKey), *email);
  }
  void storeDeviceId(const QString& id) {
    QSettings(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
        .setValue(QLatin1String(StorageService::kDeviceIdKey), id);
  }

  SettingsScreen::Inputs inputs(ThemeMode mode = ThemeMode::system) {
    SettingsScreen::Inputs in;
    in.api = api_;
    in.themeMode = mode;
    in.onThemeModeChanged = [this](ThemeMode m) { themeChanges_.push_back(m); };
    in.onLogout = [this] { ++logouts_; };
    in.onReload = [this] { ++reloads_; };
    return in;
  }

  SettingsScreen* open(SettingsScreen::Inputs in, std::shared_ptr<StorageService> storage = nullptr) {
    screen_ = new SettingsScreen(std::move(in), storage ? std::move(storage) : storage_);
    stack_ = std::make_unique<NavigationStack>(screen_);
    stack_->resize(900, 720);
    stack_->show();
    QApplication::setActiveWindow(stack_.get());
    return screen_;
  }
  SettingsScreen* open() { return open(inputs()); }

  SettingsTile* tile(const char* name) { return find<SettingsTile>(screen_, name); }
  VeskMessageBar* bar() const { return VeskMessageBar::of(screen_); }
  QString message() const { return bar() ? bar()->currentText() : QString(); }
  static QString clipboard() { return QGuiApplication::clipboard()->text(); }
  VeskDialog* dialog() const { return screen_->findChild<VeskDialog*>(QStringLiteral("settingsLogoutDialog")); }

  std::shared_ptr<ApiService> api_ = signedInApi();
  std::shared_ptr<ApiService> signedInApi() {
    auto client = api();
    client->token = QStringLiteral("tok");
    return client;
  }

  QPointer<SettingsScreen> screen_;
  std::vector<ThemeMode> themeChanges_;
  int logouts_ = 0;
};

TEST_F(SettingsScreenTest, ShowsTheSectionsAndTheLoadedRows) {
  storeProfile(QStringLiteral("acc-1"), QStringLiteral("user@example.com"));
  storeDeviceId(QStringLiteral("d_1_2"));
  open();
  EXPECT_EQ(find<VeskPageHeader>(screen_, "")->text(), QStringLiteral("Настройки"));
  QStringList sections;
  for (auto* label : screen_->findChildren<VeskSectionLabel*>()) sections << label->text();
  EXPECT_EQ(sections, (QStringList{QStringLiteral("ОФОРМЛЕНИЕ"), QStringLiteral("АККАУНТ"),
                                   QStringLiteral("ПОДКЛЮЧЕНИЕ"), QStringLiteral("СИСТЕМА"),
                                   QStringLiteral("О ПРИЛОЖЕНИИ")}));

  const struct {
    const char* name;
    QString title, subtitle;
    bool tappable;
    bool trailing;
  } rows[] = {
      {"settingsAccountId", QStringLiteral("ID аккаунта"), QStringLiteral("acc-1"), true, true},
      {"settingsDeviceId", QStringLiteral("Привязка подписки"), QStringLiteral("d_1_2"), true, true},
      {"settingsEmail", QStringLiteral("Email"), QStringLiteral("user@example.com"), false, false},
      {"settingsClearVpnKey", QStringLiteral("Сбросить VPN-ключ"), QStringLiteral("Локальная ссылка конфига"), true,
       true},
      {"settingsSubscription", QStringLiteral("Подписка и оплата"), QStringLiteral("Тарифы"), true, true},
      {"settingsAutoReconnect", QStringLiteral("Переподключаться автоматически"),
       QStringLiteral("До трёх попыток, если соединение прервётся"), true, true},
      {"settingsTelegram", QStringLiteral("Telegram"), VeskVpnLinks::telegramChannelSubtitle(), true, true},
      {"settingsVersion", QStringLiteral("Версия"), PackageInfo{QStringLiteral(VESK_APP_VERSION),
                                                                  QStringLiteral(VESK_BUILD_NUMBER)}.displayText(),
       false, false},
  };
  for (const auto& r : rows) {
    SettingsTile* t = tile(r.name);
    ASSERT_NE(t, nullptr) << r.name;
    EXPECT_EQ(t->title(), r.title) << r.name;
    EXPECT_EQ(t->subtitle(), r.subtitle) << r.name;
    EXPECT_TRUE(t->isVisibleTo(screen_)) << r.name;
    EXPECT_EQ(t->tappable(), r.tappable) << r.name;
    EXPECT_EQ(t->trailingIcon() != 0, r.trailing) << r.name;
  }
  EXPECT_EQ(VeskVpnLinks::telegramChannelSubtitle(), QStringLiteral("@veskvpn"));
  auto* logout = find<VeskButton>(screen_, "settingsLogout");
  EXPECT_EQ(logout->kind(), VeskButton::Kind::outlined);
  EXPECT_EQ(logout->text(), QStringLiteral("Выйти"));
  EXPECT_EQ(logout->width(), tile("settingsVersion")->parentWidget()->parentWidget()->width());
}

TEST_F(SettingsScreenTest, AutoReconnectRowShowsAndStoresTheChoice) {
  constexpr char16_t kOn = 0xe9f6;
  constexpr char16_t kOff = 0xe9f5;
  runTask(storage_->setAutoReconnect(false));
  open();
  // The stored choice, read once the tab is built.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile("settingsAutoReconnect")->trailingIcon() == kOff; }, 5000));
  EXPECT_FALSE(screen_->state().autoReconnect);

  click(tile("settingsAutoReconnect"));
  EXPECT_EQ(tile("settingsAutoReconnect")->trailingIcon(), kOn);
  EXPECT_TRUE(runTask(storage_->getAutoReconnect()));
  click(tile("settingsAutoReconnect"));
  EXPECT_EQ(tile("settingsAutoReconnect")->trailingIcon(), kOff);
  EXPECT_FALSE(runTask(storage_->getAutoReconnect()));
}

TEST_F(SettingsScreenTest, RowTextsTakeTheThemeColoursInBothThemes) {
  for (const bool dark : {false, true}) {
    if (dark) useDark();
    open();
    const VeskTheme& t = currentTheme();
    auto* row = tile("settingsClearVpnKey");
    auto* title = row->findChild<QLabel*>(QStringLiteral("settingsTileTitle"));
    auto* subtitle = row->findChild<QLabel*>(QStringLiteral("settingsTileSubtitle"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(subtitle, nullptr);
    // What the labels actually draw with: the colour of their foreground role.
    EXPECT_EQ(title->palette().color(title->foregroundRole()), t.colors.onSurface) << dark;
    EXPECT_EQ(subtitle->palette().color(subtitle->foregroundRole()), withOpacity(t.colors.onSurfaceVariant, 0.7))
        << dark;
  }
}

TEST_F(SettingsScreenTest, VersionRowJoinsVersionAndBuildNumber) {
  EXPECT_EQ((PackageInfo{QStringLiteral("1.0.1"), QStringLiteral("2")}.displayText()), QStringLiteral("1.0.1 (2)"));
  const QString saved = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QStringLiteral("7.3.0"));
  open();
  QCoreApplication::setApplicationVersion(saved);
  EXPECT_EQ(tile("settingsVersion")->subtitle(), QStringLiteral("7.3.0 (" VESK_BUILD_NUMBER ")"));
}

TEST_F(SettingsScreenTest, IdentifiersAreCutAtTwelveAndEighteen) {
  const struct {
    QString accountId, deviceId, shownAccount, shownDevice;
  } cases[] = {
      {QStringLiteral("abcdefghijkl"), QStringLiteral("d_0123456789abcdef"), QStringLiteral("abcdefghijkl"),
       QStringLiteral("d_0123456789abcdef")},
      {QStringLiteral("abcdefghijklm"), QStringLiteral("d_0123456789abcdefg"), QStringLiteral("abcdefghijkl…"),
       QStringLiteral("d_0123456789abcdef…")},
      {QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("d")},
  };
  for (const auto& c : cases) {
    storeProfile(c.accountId, std::nullopt);
    storeDeviceId(c.deviceId);
    open();
    EXPECT_EQ(tile("settingsAccountId")->subtitle(), c.shownAccount) << c.accountId.toStdString();
    EXPECT_EQ(tile("settingsDeviceId")->subtitle(), c.shownDevice) << c.deviceId.toStdString();
  }
  EXPECT_EQ(SettingsScreen::shortened(std::nullopt, 12), kEllipsis);
  EXPECT_EQ(SettingsScreen::shortened(QString(), 12), QString());
}

TEST_F(SettingsScreenTest, FailedReadLeavesEveryRowWaiting) {
  // A folder where the settings file should be: the plain store cannot be read.
  const QString folder = dir_.filePath(QStringLiteral("unreadable.ini"));
  ASSERT_TRUE(QDir().mkpath(folder));
  auto broken = std::make_shared<StorageService>(folder, std::make_shared<SecretStoreFile>(dir_.filePath("s")));
  EXPECT_THROW(runTask(broken->getUserId()), std::exception);
  open(inputs(), broken);
  QCoreApplication::processEvents();
  for (const char* name : {"settingsAccountId", "settingsDeviceId", "settingsVersion"}) {
    EXPECT_EQ(tile(name)->subtitle(), kEllipsis) << name;
  }
  EXPECT_FALSE(tile("settingsEmail")->isVisibleTo(screen_));
  EXPECT_FALSE(screen_->state().packageInfo.has_value());
  EXPECT_THROW(runTask(screen_->_load()), std::exception);
  EXPECT_EQ(bar(), nullptr);

  // Without a device identifier its row does nothing.
  QTest::mouseClick(tile("settingsDeviceId"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(clipboard(), kBefore);
  EXPECT_EQ(bar(), nullptr);
}

TEST_F(SettingsScreenTest, LoadCreatesTheDeviceIdentifier) {
  open();
  const std::optional<QString> created = screen_->state().deviceId;
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(created->startsWith(QStringLiteral("d_")));
  EXPECT_EQ(runTask(storage_->getOrCreateDeviceId()), *created);
  EXPECT_EQ(tile("settingsDeviceId")->subtitle(), SettingsScreen::shortened(created, 18));
}

TEST_F(SettingsScreenTest, EmailRowAndItsDividerOnlyWithAnAddress) {
  auto visibleDividers = [this] {
    int n = 0;
    for (auto* d : tile("settingsEmail")->parentWidget()->findChildren<SettingsDivider*>()) n += d->isVisibleTo(screen_);
    return n;
  };
  open();
  EXPECT_FALSE(tile("settingsEmail")->isVisibleTo(screen_));
  EXPECT_EQ(visibleDividers(), 3);

  server_.setHandler([](const RecordedRequest&) { return jsonAnswer(200, {{"id", "srv-7"}, {"email", "me@x.io"}}); });
  QTest::mouseClick(tile("settingsAccountId"), Qt::LeftButton);
  QTRY_VERIFY(tile("settingsEmail")->isVisibleTo(screen_));
  EXPECT_EQ(tile("settingsEmail")->subtitle(), QStringLiteral("me@x.io"));
  EXPECT_EQ(visibleDividers(), 4);
}

TEST_F(SettingsScreenTest, CopyStoredAccountIdWithoutAskingTheBackend) {
  storeProfile(QStringLiteral("a-very-long-account-id"), QStringLiteral("u@x.io"));
  open();
  EXPECT_EQ(tile("settingsAccountId")->subtitle(), QStringLiteral("a-very-long-…"));
  QTest::mouseClick(tile("settingsAccountId"), Qt::LeftButton);
  QTRY_COMPARE(message(), QStringLiteral("ID аккаунта скопирован"));
  EXPECT_EQ(bar()->currentDuration(), 4000ms);
  EXPECT_EQ(clipboard(), QStringLiteral("a-very-long-account-id"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SettingsScreenTest, CopyAccountIdFetchesTheProfileWhenNoneIsStored) {
  const struct {
    const char* what;
    CannedResponse answer;
    QString clipboard, message;
    std::optional<QString> storedId, shownEmail;
  } cases[] = {
      {"both members", jsonAnswer(200, {{"id", "srv-1234567890"}, {"email", "me@x.io"}}),
       QStringLiteral("srv-1234567890"), QStringLiteral("ID аккаунта скопирован"), QStringLiteral("srv-1234567890"),
       QStringLiteral("me@x.io")},
      {"id only", jsonAnswer(200, {{"id", "srv-1"}}), QStringLiteral("srv-1"), QStringLiteral("ID аккаунта скопирован"),
       std::nullopt, std::nullopt},
      {"email only", jsonAnswer(200, {{"email", "me@x.io"}}), kBefore, QString(), std::nullopt,
       QStringLiteral("me@x.io")},
      {"refused", jsonAnswer(401, {{"error", "no"}}), kBefore, QString(), std::nullopt, std::nullopt},
      {"id of another kind", jsonAnswer(200, {{"id", 5}, {"email", "me@x.io"}}), kBefore,
       QStringLiteral("Не удалось получить ID. Войдите снова."), std::nullopt, std::nullopt},
      {"email of another kind", jsonAnswer(200, {{"id", "srv-1"}, {"email", true}}), kBefore,
       QStringLiteral("Не удалось получить ID. Войдите снова."), std::nullopt, std::nullopt},
      {"not json", CannedResponse{200, "OK", {{"Content-Type", "application/json"}}, "<html>", 0ms}, kBefore,
       QStringLiteral("Не удалось получить ID. Войдите снова."), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QGuiApplication::clipboard()->setText(kBefore);
    runTask(storage_->clear());
    server_.setHandler([&c](const RecordedRequest& r) {
      return r.target == "/api/auth/me" ? c.answer : jsonAnswer(404, json::object());
    });
    open();
    runTask(screen_->_copyAccountId());
    EXPECT_EQ(clipboard(), c.clipboard);
    EXPECT_EQ(message(), c.message);
    if (bar()) {
      EXPECT_EQ(bar()->currentDuration(), 4000ms);
    }
    EXPECT_EQ(runTask(storage_->getUserId()), c.storedId);
    EXPECT_EQ(tile("settingsEmail")->isVisibleTo(screen_), c.shownEmail.has_value());
    if (c.shownEmail) {
      EXPECT_EQ(tile("settingsEmail")->subtitle(), *c.shownEmail);
    }
    EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer tok");
  }
}

TEST_F(SettingsScreenTest, CopyAccountIdSignedOutStaysSilent) {
  api_->token.reset();
  open();
  runTask(screen_->_copyAccountId());
  EXPECT_EQ(clipboard(), kBefore);
  EXPECT_EQ(bar(), nullptr);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SettingsScreenTest, CopyAccountIdReportsAnUnreachableBackend) {
  // A loopback port that nothing listens on any more.
  const std::string origin = [] {
    testing::LoopbackHttpServer gone([](const RecordedRequest&) { return CannedResponse{}; });
    return gone.baseUrl();
  }();
  api_ = std::make_shared<ApiService>(QString::fromStdString(origin));
  api_->token = QStringLiteral("tok");
  open();
  QTest::mouseClick(tile("settingsAccountId"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("Не удалось получить ID. Войдите снова."), 5000);
  EXPECT_EQ(clipboard(), kBefore);
}

TEST_F(SettingsScreenTest, CopyDeviceIdCopiesTheWholeIdentifier) {
  storeDeviceId(QStringLiteral("d_1734000000000000_123456789"));
  open();
  EXPECT_EQ(tile("settingsDeviceId")->subtitle(), QStringLiteral("d_1734000000000000…"));
  QTest::mouseClick(tile("settingsDeviceId"), Qt::LeftButton);
  QTRY_COMPARE(message(), QStringLiteral("Привязка скопирована"));
  EXPECT_EQ(bar()->currentDuration(), 4000ms);
  EXPECT_EQ(clipboard(), QStringLiteral("d_1734000000000000_123456789"));
}

TEST_F(SettingsScreenTest, RowsWithoutActionIgnoreTaps) {
  storeProfile(QStringLiteral("acc"), QStringLiteral("u@x.io"));
  open();
  QTest::mouseClick(tile("settingsEmail"), Qt::LeftButton);
  QTest::mouseClick(tile("settingsVersion"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar(), nullptr);
  EXPECT_EQ(clipboard(), kBefore);
  EXPECT_EQ(stack_->depth(), 0);
}

TEST_F(SettingsScreenTest, ClearVpnKeyDropsOnlyTheConfigAndReloads) {
  runTask(storage_->setToken(QStringLiteral("tok")));
  runTask(storage_->setConfig(QStringLiteral("vless://u@127.0.0.1:443")));
  storeProfile(QStringLiteral("acc"), QStringLiteral("u@x.io"));
  auto in = inputs();
  // As the home screen does: the reload takes the shell, this tab with it, out of the window at once.
  in.onReload = [this] {
    ++reloads_;
    screen_->hide();
    screen_->deleteLater();
  };
  open(std::move(in));
  QTest::mouseClick(tile("settingsClearVpnKey"), Qt::LeftButton);
  QTRY_COMPARE(reloads_, 1);
  QWidget* window = stack_.get();
  VeskMessageBar* windowBar = VeskMessageBar::of(window);
  ASSERT_NE(windowBar, nullptr);
  EXPECT_EQ(windowBar->currentText(), QStringLiteral("Ключ сброшен. Обновите главный экран."));
  EXPECT_EQ(windowBar->currentDuration(), 4000ms);
  EXPECT_EQ(runTask(storage_->getConfig()), std::nullopt);
  EXPECT_EQ(runTask(storage_->getToken()), QStringLiteral("tok"));
  EXPECT_EQ(runTask(storage_->getUserId()), QStringLiteral("acc"));
  QTRY_VERIFY(screen_.isNull());
}

TEST_F(SettingsScreenTest, ClearVpnKeyWithAFailingStoreSaysSoAndDoesNotReload) {
  auto secrets = std::make_shared<testing::FakeSecretStore>();
  secrets->values.insert(QStringLiteral("veskvpn_config"), QStringLiteral("vless://u@127.0.0.1:443"));
  auto storage = std::make_shared<StorageService>(dir_.filePath(QStringLiteral("settings.ini")), secrets);
  open(inputs(), storage);
  secrets->mode = testing::FakeSecretStore::Mode::refusing;
  QTest::mouseClick(tile("settingsClearVpnKey"), Qt::LeftButton);
  QTRY_COMPARE(message(), QStringLiteral("Не удалось сбросить ключ: access denied"));
  EXPECT_EQ(reloads_, 0);
  EXPECT_TRUE(secrets->values.contains(QStringLiteral("veskvpn_config")));
  EXPECT_TRUE(
      DiagnosticLog::lines().last().endsWith(QStringLiteral("settings.clearVpnKey: failed access denied")));
}

TEST_F(SettingsScreenTest, ThemeSelectorReportsOnlyChangesAndFollowsItsInput) {
  open(inputs(ThemeMode::light));
  auto* selector = find<VeskSegmentedSelector>(screen_, "settingsTheme");
  ASSERT_EQ(selector->count(), 3);
  EXPECT_EQ(selector->selected(), 1);
  auto tap = [&](int i) { QTest::mouseClick(selector, Qt::LeftButton, {}, selector->segmentRect(i).center()); };

  tap(1);
  EXPECT_TRUE(themeChanges_.empty());
  tap(2);
  tap(0);
  EXPECT_EQ(themeChanges_, (std::vector<ThemeMode>{ThemeMode::dark, ThemeMode::system}));
  // The selection waits for the root to apply the mode.
  EXPECT_EQ(selector->selected(), 1);

  screen_->setInputs(inputs(ThemeMode::dark));
  EXPECT_EQ(selector->selected(), 2);
  themeChanges_.clear();
  tap(2);
  EXPECT_TRUE(themeChanges_.empty());
  tap(1);
  EXPECT_EQ(themeChanges_, std::vector<ThemeMode>{ThemeMode::light});
}

TEST_F(SettingsScreenTest, SetInputsKeepsTheLoadedRows) {
  storeProfile(QStringLiteral("acc-9"), QStringLiteral("u@x.io"));
  open();
  storeProfile(QStringLiteral("acc-changed"), QStringLiteral("other@x.io"));
  screen_->setInputs(inputs(ThemeMode::dark));
  EXPECT_EQ(tile("settingsAccountId")->subtitle(), QStringLiteral("acc-9"));
  EXPECT_EQ(tile("settingsEmail")->subtitle(), QStringLiteral("u@x.io"));
}

TEST_F(SettingsScreenTest, LogoutDialogSignsOutOnlyOnConfirm) {
  open();
  auto openDialog = [&] {
    QTest::mouseClick(find<VeskButton>(screen_, "settingsLogout"), Qt::LeftButton);
    VeskDialog* d = dialog();
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_TRUE(d->isVisible());
    }
    return d;
  };
  auto closed = [&] { return dialog() == nullptr; };

  VeskDialog* d = openDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isModal());
  QStringList texts;
  for (auto* label : d->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Выйти?")));
  auto* cancel = find<VeskButton>(d, "settingsLogoutCancel");
  auto* confirm = find<VeskButton>(d, "settingsLogoutConfirm");
  EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
  EXPECT_EQ(cancel->kind(), VeskButton::Kind::text);
  EXPECT_EQ(confirm->text(), QStringLiteral("Выйти"));
  EXPECT_EQ(confirm->kind(), VeskButton::Kind::filled);
  QTest::mouseClick(cancel, Qt::LeftButton);
  QTRY_VERIFY(closed());
  QCoreApplication::processEvents();
  EXPECT_EQ(logouts_, 0);

  d = openDialog();
  ASSERT_NE(d, nullptr);
  QTest::keyClick(d, Qt::Key_Escape);
  QTRY_VERIFY(closed());
  QCoreApplication::processEvents();
  EXPECT_EQ(logouts_, 0);

  d = openDialog();
  ASSERT_NE(d, nullptr);
  d->close();
  QTRY_VERIFY(closed());
  QCoreApplication::processEvents();
  EXPECT_EQ(logouts_, 0);

  d = openDialog();
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(find<VeskButton>(d, "settingsLogoutConfirm"), Qt::LeftButton);
  QTRY_COMPARE(logouts_, 1);
  QTRY_VERIFY(closed());
  EXPECT_EQ(bar(), nullptr);
}

TEST_F(SettingsScreenTest, ConfirmedLogoutMayReplaceTheTab) {
  auto in = inputs();
  in.onLogout = [this] {
    ++logouts_;
    delete screen_;
  };
  open(std::move(in));
  QTest::mouseClick(find<VeskButton>(screen_, "settingsLogout"), Qt::LeftButton);
  ASSERT_NE(dialog(), nullptr);
  QTest::mouseClick(find<VeskButton>(dialog(), "settingsLogoutConfirm"), Qt::LeftButton);
  QTRY_COMPARE(logouts_, 1);
  EXPECT_TRUE(screen_.isNull());
}

TEST_F(SettingsScreenTest, TelegramRowOpensTheChannel) {
  InstalledOpener opener;
  open();
  QTest::mouseClick(tile("settingsTelegram"), Qt::LeftButton);
  QTRY_COMPARE(opener.opened.size(), 1);
  EXPECT_EQ(opener.opened.first(), QUrl(VeskVpnLinks::telegramChannelUrl()));
  EXPECT_EQ(opener.asked, opener.opened);

  opener.openable = false;
  opener.asked.clear();
  opener.opened.clear();
  QTest::mouseClick(tile("settingsTelegram"), Qt::LeftButton);
  QTRY_COMPARE(opener.asked.size(), 1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(opener.opened.isEmpty());
  EXPECT_EQ(bar(), nullptr);
}

TEST_F(SettingsScreenTest, SubscriptionRowOpensAFullPage) {
  open();
  QTest::mouseClick(tile("settingsSubscription"), Qt::LeftButton);
  ASSERT_EQ(stack_->depth(), 1);
  EXPECT_NE(stack_->topPage(), screen_.data());
}

// The routing rows sit in the connection card, under the mode they depend on; a change reaches the home
// screen, and the subscription decides whether programs may go direct.
TEST_F(SettingsScreenTest, TheRoutingRowsSitUnderTheConnectionMode) {
  int routingChanges = 0;
  auto in = inputs();
  in.config =
      QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?type=xhttp&security=none");
  in.onRoutingChanged = [&] { ++routingChanges; };
  open(std::move(in));
  const char* order[] = {"settingsConnectionMode", "settingsLeakGuard",      "settingsDirectRussian",
                         "settingsDirectSites",    "settingsDirectPrograms", "settingsAutoReconnect",
                         "settingsConnectAtStart"};
  QWidget* card = find<QWidget>(screen_, order[0])->parentWidget();
  int above = -1;
  for (const char* name : order) {
    QWidget* row = find<QWidget>(screen_, name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->parentWidget(), card) << name;
    EXPECT_GT(row->y(), above) << name;
    above = row->y();
  }
  // xhttp runs only on Xray.
  QTRY_VERIFY(!tile("settingsDirectPrograms")->isEnabled());
  QTest::mouseClick(tile("settingsLeakGuard"), Qt::LeftButton);
  EXPECT_EQ(routingChanges, 1);
}

}  // namespace
}  // namespace vesk
