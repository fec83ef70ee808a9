#include "app/desktop/routing_settings_rows.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/desktop/direct_entry_list.h"
#include "app/desktop/direct_sites_dialog.h"
#include "app/screens/settings_tile.h"
#include "app/services/vpn_service.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_icon_button.h"
#include "app/widgets/vesk_text_field.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "tests/app/services/vpn_service_environment.h"
#include "tests/app/widgets/vesk_components_fixture.h"
#include "tests/support/run_task.h"

namespace vesk {
namespace {

using testing::runTask;

QString q(const char* text) {
  return QString::fromUtf8(text);
}
bool on(SettingsTile* tile) {
  return tile->trailingIcon() == SettingsTileTrailing::kToggleOnIcon;
}
void click(QWidget* w) {
  QTest::mouseClick(w, Qt::LeftButton);
}

// The rows in a window over a private settings file, with the host's modes answered here and programs
// "picked" from a queue.
class RoutingSettingsRowsTest : public testing::ThemedWidgetTest {
 protected:
  void SetUp() override {
    ThemedWidgetTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    VpnService::setMessenger(&messenger_);
    VpnService::setEnvironment(testing::offlineVpnEnvironment(dir_.path(), dir_.path(), q("203.0.113.7")));
    host_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      if (call.methodName() != "getConnectionModes") return result->NotImplemented();
      result->Success(modes_);
    });
  }
  void TearDown() override {
    owner_.reset();
    VpnService::setMessenger(nullptr);
    VpnService::setEnvironment(VpnService::Environment::production());
    ThemedWidgetTest::TearDown();
  }

  QString file() const { return dir_.filePath(q("settings.ini")); }
  RoutingPreferences preferences() const { return RoutingPreferences(file()); }

  RoutingSettingsRows* openRows() {
    owner_ = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(owner_.get());
    auto* rows = new RoutingSettingsRows(
        owner_.get(), file(), [this](QWidget*) { return picks_.isEmpty() ? QString() : picks_.takeFirst(); });
    for (QWidget* w :
         {rows->proxyModeNote(), static_cast<QWidget*>(rows->leakGuard()),
          static_cast<QWidget*>(rows->directRussian()), static_cast<QWidget*>(rows->directSites()),
          static_cast<QWidget*>(rows->directPrograms())}) {
      column->addWidget(w);
    }
    QObject::connect(rows, &RoutingSettingsRows::changed, owner_.get(), [this] { ++changes_; });
    owner_->resize(700, 500);
    owner_->show();
    runTask(rows->_loadOfferedModes());
    return rows;
  }

  QTemporaryDir dir_;
  QueuedMessenger messenger_;
  MethodChannel host_{&messenger_, VpnService::kChannelName};
  EncodableValue modes_ = EncodableList{"tun", "proxy"};
  QStringList picks_;
  std::unique_ptr<QWidget> owner_;
  int changes_ = 0;
};

TEST(RoutingSettingsCountsTest, CountsTakeTheirRussianPluralForm) {
  const std::tuple<qsizetype, const char*, const char*> cases[] = {
      {0, "Не заданы", "Не заданы"},        {1, "1 адрес", "1 программа"},
      {2, "2 адреса", "2 программы"},       {4, "4 адреса", "4 программы"},
      {5, "5 адресов", "5 программ"},       {11, "11 адресов", "11 программ"},
      {12, "12 адресов", "12 программ"},    {14, "14 адресов", "14 программ"},
      {21, "21 адрес", "21 программа"},     {22, "22 адреса", "22 программы"},
      {111, "111 адресов", "111 программ"}, {500, "500 адресов", "500 программ"},
  };
  for (const auto& [n, sites, programs] : cases) {
    EXPECT_EQ(RoutingSettingsRows::sitesCount(n), q(sites));
    EXPECT_EQ(RoutingSettingsRows::programsCount(n), q(programs));
  }
}

TEST_F(RoutingSettingsRowsTest, TheRowsShowTheDefaultsAndTheSwitchesStoreTheirChoice) {
  RoutingSettingsRows* rows = openRows();
  const std::tuple<SettingsTile*, const char*, const char*> texts[] = {
      {rows->leakGuard(), "Защита от утечек",
       "Не выпускает IPv6 и DNS мимо VPN. Отключите, если мешает WSL, Hyper-V или локальным серверам."},
      {rows->directRussian(), "Российские сайты напрямую", "Сайты .ru, .рф и .su открываются без VPN"},
      {rows->directSites(), "Сайты в обход VPN", "Не заданы"},
      {rows->directPrograms(), "Программы в обход VPN", "Не заданы"},
  };
  for (const auto& [tile, title, subtitle] : texts) {
    EXPECT_EQ(tile->title(), q(title));
    EXPECT_EQ(tile->subtitle(), q(subtitle));
    EXPECT_TRUE(tile->isEnabled()) << title;
  }
  EXPECT_FALSE(rows->proxyModeNote()->isVisibleTo(owner_.get()));
  EXPECT_TRUE(on(rows->leakGuard()));
  EXPECT_FALSE(on(rows->directRussian()));

  click(rows->leakGuard());
  click(rows->directRussian());
  EXPECT_FALSE(on(rows->leakGuard()));
  EXPECT_TRUE(on(rows->directRussian()));
  EXPECT_FALSE(preferences().leakGuard());
  EXPECT_TRUE(preferences().directRussian());
  click(rows->leakGuard());
  EXPECT_TRUE(preferences().leakGuard());
  EXPECT_EQ(changes_, 3);
}

TEST_F(RoutingSettingsRowsTest, TheSitesEditorAddsRefusesWithTheReasonAndRemoves) {
  RoutingSettingsRows* rows = openRows();
  DirectSitesDialog* dialog = rows->_openSites();
  ASSERT_TRUE(dialog->isVisible());
  VeskTextField* field = dialog->field();

  const auto add = [&](const char* typed) {
    field->lineEdit()->setText(q(typed));
    click(dialog->addButton());
  };
  add("  Госуслуги.РФ ");
  add("*.bank.example");
  EXPECT_EQ(dialog->entries()->entries(), (QStringList{q("госуслуги.рф"), q("*.bank.example")}));
  EXPECT_EQ(preferences().directDomains().entries(),
            (QStringList{q("xn--c1aapkosapc.xn--p1ai"), q("*.bank.example")}));
  EXPECT_EQ(rows->directSites()->subtitle(), q("2 адреса"));
  EXPECT_EQ(field->text(), QString());
  EXPECT_EQ(changes_, 2);

  // A refused entry stays in the field with its reason under it; nothing is stored.
  add("https://bank.example/login");
  EXPECT_EQ(field->errorText(), q("Только имя сайта, без «https://»"));
  EXPECT_EQ(field->text(), q("https://bank.example/login"));
  add("xn--c1aapkosapc.xn--p1ai");
  EXPECT_EQ(field->errorText(), q("Этот адрес уже в списке"));
  EXPECT_EQ(preferences().directDomains().size(), 2);
  EXPECT_EQ(changes_, 2);
  // Typing again clears the reason; Enter adds like the button.
  QTest::keyClicks(field->lineEdit(), q("x"));
  EXPECT_EQ(field->errorText(), QString());
  field->lineEdit()->setText(q("shop.example"));
  QTest::keyClick(field->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(rows->directSites()->subtitle(), q("3 адреса"));

  click(dialog->entries()->removeButton(0));
  EXPECT_EQ(preferences().directDomains().entries(), (QStringList{q("*.bank.example"), q("shop.example")}));
  EXPECT_EQ(dialog->entries()->entries(), (QStringList{q("*.bank.example"), q("shop.example")}));
  EXPECT_EQ(rows->directSites()->subtitle(), q("2 адреса"));
  EXPECT_EQ(changes_, 4);

  // A new editor starts from what is stored.
  dialog->close();
  dialog = rows->_openSites();
  EXPECT_EQ(dialog->entries()->entries(), (QStringList{q("*.bank.example"), q("shop.example")}));
  dialog->close();
}

TEST_F(RoutingSettingsRowsTest, TheProgramsEditorAddsWhatIsPickedAndRemoves) {
  RoutingSettingsRows* rows = openRows();
  const QString game = QDir::toNativeSeparators(QDir::rootPath() + q("Games/Игра/game.exe"));
  const QString browser = QDir::toNativeSeparators(QDir::rootPath() + q("Browser/browser.exe"));
  DirectProgramsDialog* dialog = rows->_openPrograms();

  picks_ = {game, QString(), browser, game};
  click(dialog->addButton());
  click(dialog->addButton());  // the file dialog was cancelled
  click(dialog->addButton());
  EXPECT_EQ(dialog->entries()->entries(), (QStringList{game, browser}));
  EXPECT_EQ(preferences().directPrograms().entries(), (QStringList{game, browser}));
  EXPECT_EQ(rows->directPrograms()->subtitle(), q("2 программы"));
  EXPECT_EQ(dialog->refusal(), QString());
  click(dialog->addButton());
  EXPECT_EQ(dialog->refusal(), q("Эта программа уже в списке"));
  EXPECT_EQ(changes_, 2);

  click(dialog->entries()->removeButton(1));
  EXPECT_EQ(preferences().directPrograms().entries(), QStringList{game});
  EXPECT_EQ(rows->directPrograms()->subtitle(), q("1 программа"));
  EXPECT_EQ(dialog->refusal(), QString());
  dialog->close();
}

// On the Xray road programs cannot go direct: the row says why and takes no tap. The road follows the
// subscription; a link that cannot be read leaves the row open.
TEST_F(RoutingSettingsRowsTest, TheProgramsRowIsOffOnTheXrayRoad) {
  testing::installSingBox(dir_.path());
  RoutingSettingsRows* rows = openRows();
  const QString xray =
      q("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?type=xhttp&security=none");
  const QString singbox =
      q("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:443?type=ws&security=none");
  const struct {
    std::optional<QString> subscription;
    bool open;
  } cases[] = {{xray, false}, {singbox, true}, {xray, false}, {q("not a link"), true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subscription.value_or(q("<none>")).toStdString());
    rows->setSubscription(c.subscription);
    if (c.subscription) runTask(rows->_checkRoad(*c.subscription));
    EXPECT_EQ(rows->directPrograms()->isEnabled(), c.open);
    EXPECT_EQ(
        rows->directPrograms()->subtitle(),
        c.open ? q("Не заданы") : q("Доступно только с ядром sing-box: текущий сервер работает через Xray"));
    EXPECT_TRUE(rows->directSites()->isEnabled());
  }
  rows->setSubscription(xray);
  runTask(rows->_checkRoad(xray));
  click(rows->directPrograms());
  EXPECT_EQ(owner_->findChild<DirectProgramsDialog*>(), nullptr);
}

// The choices act on the full tunnel only: in proxy mode, stored or the host's only one, the rows are off
// and a note says so.
TEST_F(RoutingSettingsRowsTest, InProxyModeTheRowsAreOffWithANote) {
  const auto rowsOff = [](RoutingSettingsRows* rows) {
    for (SettingsTile* tile :
         {rows->leakGuard(), rows->directRussian(), rows->directSites(), rows->directPrograms()}) {
      if (tile->isEnabled()) return false;
    }
    return true;
  };
  DesktopPreferences desktop(file());
  desktop.setConnectionMode(ConnectionMode::proxy);
  RoutingSettingsRows* rows = openRows();
  EXPECT_TRUE(rowsOff(rows));
  EXPECT_TRUE(rows->proxyModeNote()->isVisibleTo(owner_.get()));
  click(rows->leakGuard());
  EXPECT_TRUE(preferences().leakGuard());
  EXPECT_EQ(changes_, 0);

  desktop.setConnectionMode(ConnectionMode::tun);
  rows->refreshMode();
  EXPECT_FALSE(rowsOff(rows));
  EXPECT_FALSE(rows->proxyModeNote()->isVisibleTo(owner_.get()));

  modes_ = EncodableList{"proxy"};
  rows = openRows();
  EXPECT_TRUE(rowsOff(rows));
  EXPECT_TRUE(rows->proxyModeNote()->isVisibleTo(owner_.get()));
}

TEST_F(RoutingSettingsRowsTest, AnUnreadableStoredListShowsAsNoneAndIsEditedFromEmpty) {
  QSettings(file(), QSettings::IniFormat)
      .setValue(QLatin1String(RoutingPreferences::kDirectDomainsKey), q("[\"*\"]"));
  RoutingSettingsRows* rows = openRows();
  EXPECT_EQ(rows->directSites()->subtitle(), q("Не заданы"));
  DirectSitesDialog* dialog = rows->_openSites();
  EXPECT_TRUE(dialog->entries()->entries().isEmpty());
  dialog->close();
}

}  // namespace
}  // namespace vesk
