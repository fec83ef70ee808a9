// The desktop parts with the English interface: the tray, the settings rows and the editors of what goes
// around the tunnel say nothing in Russian, counts take English plural forms, and Russian stays as it was.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "app/desktop/connection_mode_row.h"
#include "app/desktop/desktop_settings_rows.h"
#include "app/desktop/desktop_tray.h"
#include "app/desktop/direct_entry_list.h"
#include "app/desktop/direct_programs_dialog.h"
#include "app/desktop/direct_sites_dialog.h"
#include "app/desktop/routing_settings_rows.h"
#include "app/foundation/ui_language.h"
#include "app/screens/settings_tile.h"
#include "app/widgets/vesk_text_field.h"
#include "tests/app/screens/home_connection_fixture.h"
#include "tests/app/translation/shown_texts.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::kCoreExited;
using testing::runTask;

QString q(const char* text) { return QString::fromUtf8(text); }

// Russian left in `text`; the Russian top-level domain's own name is a name, not a word to translate.
bool hasCyrillic(QString text) { return testing::hasCyrillic(text.remove(QStringLiteral(".рф"))); }

// Texts under `root` that are shown or read out and still hold Russian.
QStringList russianUnder(QWidget* root) {
  QStringList russian;
  for (const testing::ShownText& shown : testing::shownTexts(root)) {
    if (hasCyrillic(shown.text)) russian << shown.where + QStringLiteral(": ") + shown.text;
  }
  russian.removeDuplicates();
  return russian;
}

// The signed-in home screen over the scripted tunnel channel, in English.
class EnglishDesktopTest : public testing::HomeConnectionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installUiLanguage(UiLanguage::english));
    HomeConnectionTest::SetUp();
  }
  void TearDown() override {
    tray_.reset();
    owner_.reset();
    HomeConnectionTest::TearDown();
    installUiLanguage(UiLanguage::russian);
  }

  QString settingsFile() const { return dir_.filePath(QStringLiteral("settings.ini")); }

  std::unique_ptr<DesktopTray> tray_;
  std::unique_ptr<QWidget> owner_;
};

QStringList menuTexts(DesktopTray* tray) {
  QStringList texts;
  for (QAction* action : tray->menu()->actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  return texts;
}

TEST_F(EnglishDesktopTest, TheTrayMenuTooltipAndNotificationsAreEnglish) {
  openSignedIn();
  home_->setReconnectPolicy({{20ms}, 1min});
  DesktopTray::Options options;
  options.trayAvailable = true;
  options.settingsFile = settingsFile();
  options.quit = [] {};
  tray_ = std::make_unique<DesktopTray>(home_, home_, std::move(options));
  std::vector<std::pair<QString, QString>> messages;
  QObject::connect(tray_.get(), &DesktopTray::messageShown,
                   [&](const QString& title, const QString& text) { messages.push_back({title, text}); });
  tray_->setOnOpenJournal([] {});
  EXPECT_EQ(menuTexts(tray_.get()), (QStringList{q("Connect"), q("Log"), q("Open VeskVPN"), q("Quit")}));
  EXPECT_EQ(tray_->status().toolTip, q("VeskVPN — Off"));

  // The core exits once while connected; the automatic reconnect brings the tunnel back.
  statsAnswers_ = {kCoreExited};
  startAnswers_ = {EncodableMap{{"connected", true}}, EncodableMap{{"connected", true}}};
  auto connecting = home_->_connectVpn();
  EXPECT_EQ(tray_->toggleAction()->text(), q("Cancel"));
  runTask(std::move(connecting));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::count(calls_.begin(), calls_.end(), "startVpn") >= 2 && home_->state().connected; },
      5000));
  EXPECT_EQ(tray_->toggleAction()->text(), q("Disconnect"));
  EXPECT_EQ(tray_->status().toolTip, q("VeskVPN — Online"));
  // The notification's heading is not repeated in its text.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], std::make_pair(q("Connection lost"), q("xray exited (exit code 1).")));
  EXPECT_EQ(messages[1], std::make_pair(q("Connection restored"), q("VeskVPN is back online")));
}

TEST_F(EnglishDesktopTest, CountsTakeThePluralFormsOfTheLanguage) {
  struct Case {
    UiLanguage language;
    qsizetype n;
    const char* sites;
    const char* programs;
  };
  const Case cases[] = {
      {UiLanguage::english, 0, "None", "None"},
      {UiLanguage::english, 1, "1 site", "1 app"},
      {UiLanguage::english, 2, "2 sites", "2 apps"},
      {UiLanguage::english, 5, "5 sites", "5 apps"},
      {UiLanguage::english, 21, "21 sites", "21 apps"},
      {UiLanguage::russian, 0, "Не заданы", "Не заданы"},
      {UiLanguage::russian, 1, "1 адрес", "1 программа"},
      {UiLanguage::russian, 2, "2 адреса", "2 программы"},
      {UiLanguage::russian, 5, "5 адресов", "5 программ"},
      {UiLanguage::russian, 21, "21 адрес", "21 программа"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(installUiLanguage(c.language));
    EXPECT_EQ(RoutingSettingsRows::sitesCount(c.n), q(c.sites)) << c.n;
    EXPECT_EQ(RoutingSettingsRows::programsCount(c.n), q(c.programs)) << c.n;
  }
}

TEST_F(EnglishDesktopTest, SettingsRowsAndTheEditorsAreEnglishUpToTheirRefusals) {
  openSignedIn();
  owner_ = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(owner_.get());
  auto* desktop = new DesktopSettingsRows(owner_.get(), settingsFile());
  auto* routing = new RoutingSettingsRows(owner_.get(), settingsFile(), [](QWidget*) { return q("relative/app"); });
  column->addWidget(new ConnectionModeRow(settingsFile()));
  for (SettingsTile* tile : {desktop->startAtLogin(), desktop->connectAtStart(), desktop->closeToTray(),
                             routing->leakGuard(), routing->directRussian(), routing->directSites(),
                             routing->directPrograms()}) {
    column->addWidget(tile);
    EXPECT_FALSE(hasCyrillic(tile->title() + tile->subtitle())) << tile->title().toStdString();
  }
  column->addWidget(routing->proxyModeNote());
  routing->proxyModeNote()->show();
  owner_->resize(700, 900);
  owner_->show();
  runTask(routing->_loadOfferedModes());
  EXPECT_EQ(routing->directSites()->subtitle(), q("None"));
  EXPECT_EQ(russianUnder(owner_.get()), QStringList());

  DirectSitesDialog* sites = routing->_openSites();
  sites->field()->setText(q("https://bank.example"));
  sites->_addTyped();
  EXPECT_FALSE(sites->field()->errorText().isEmpty());
  EXPECT_FALSE(hasCyrillic(sites->field()->errorText())) << sites->field()->errorText().toStdString();
  sites->field()->setText(q("*.bank.example"));
  sites->_addTyped();
  ASSERT_EQ(sites->list().entries(), QStringList{q("*.bank.example")});
  EXPECT_EQ(russianUnder(sites), QStringList());
  EXPECT_EQ(routing->directSites()->subtitle(), q("1 site"));
  sites->close();

  DirectProgramsDialog* programs = routing->_openPrograms();
  EXPECT_EQ(russianUnder(programs), QStringList());
  programs->_pickAndAdd();
  EXPECT_FALSE(programs->refusal().isEmpty());
  EXPECT_EQ(russianUnder(programs), QStringList());
  programs->close();
}

}  // namespace
}  // namespace vesk
