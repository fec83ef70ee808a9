/*
 * Checks the language selector on the settings page: what it shows for a stored choice, that a tap
 * or key stores a new one at once, and when the note about the next start appears. The running
 * language stays as it is during a test, Russian unless the English one is installed first. The
 * note depends on whether the stored choice resolves to a language other than the running one. A
 * choice meant to be there from the start must be stored before open(), which builds the page.
 */
#include "app/screens/language_row.h"

#include <QLabel>
#include <QTest>

#include "app/screens/settings_screen.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_surface.h"
#include "tests/app/screens/interface_language_fixture.h"

namespace vesk {
namespace {

const QString kNote = QStringLiteral("Язык сменится при следующем запуске VeskVPN.");
const QString kEnglishNote = QStringLiteral("The language changes the next time VeskVPN starts.");

// The settings tab over the fixture's store, whose settings file holds the language choice.
class LanguageRowTest : public testing::ScreenLanguageTest {
 protected:
  // Builds a new page on each call and points selector_ and note_ into it, so pointers taken from
  // an earlier page must not be used afterwards.
  SettingsScreen* open() {
    SettingsScreen::Inputs in;
    in.api = api();
    screen_ = show(new SettingsScreen(std::move(in), storage_));
    selector_ = find<VeskSegmentedSelector>(screen_, "settingsLanguage");
    note_ = find<QLabel>(screen_, "settingsLanguageNote");
    return screen_;
  }
  // A new reader over the page's own settings file, so the tests see what was stored and not
  // merely what the selector displays.
  LanguagePreference preference() const { return LanguagePreference(storage_->settingsFile()); }
  void tap(int index) {
    QTest::mouseClick(selector_, Qt::LeftButton, {}, selector_->segmentRect(index).center());
  }
  QStringList labels() const {
    QStringList out;
    for (int i = 0; i < selector_->count(); ++i) out << selector_->segmentLabel(i);
    return out;
  }
  // Asks about visibility relative to the page, so the answer does not depend on whether the
  // window itself is on the screen.
  bool noteShown() const { return note_->isVisibleTo(screen_); }

  QPointer<SettingsScreen> screen_;
  VeskSegmentedSelector* selector_ = nullptr;
  QLabel* note_ = nullptr;
};

TEST_F(LanguageRowTest, SitsUnderTheThemeSelectorFollowingTheSystemUntilChosen) {
  open();
  ASSERT_TRUE(selector_ && note_);
  // The segments stand in the order of the enum, so a choice converts directly to an index: system
  // 0, Russian 1, English 2.
  EXPECT_EQ(selector_->selected(), int(LanguageChoice::system));
  EXPECT_EQ(labels(),
            (QStringList{QStringLiteral("Авто"), QStringLiteral("Русский"), QStringLiteral("English")}));
  EXPECT_EQ(selector_->accessibleName(), QStringLiteral("Язык"));
  EXPECT_EQ(find<QLabel>(screen_, "settingsLanguageTitle")->text(), QStringLiteral("Язык"));
  EXPECT_EQ(note_->text(), kNote);
  // Following the system changes the language only where the system's is not the running one.
  EXPECT_EQ(noteShown(), resolveUiLanguage(LanguageChoice::system) != UiLanguage::russian);

  // In the theme's card, right after the theme selector for the keyboard too.
  auto* theme = find<VeskSegmentedSelector>(screen_, "settingsTheme");
  // Climbs to the nearest enclosing surface, which is the card a control sits in.
  auto card = [](QWidget* w) {
    while (w && !qobject_cast<VeskSurface*>(w)) w = w->parentWidget();
    return w;
  };
  EXPECT_EQ(card(selector_), card(theme));
  EXPECT_GT(selector_->mapTo(screen_, QPoint()).y(), theme->mapTo(screen_, QPoint()).y());
  theme->setFocus(Qt::TabFocusReason);
  QTest::keyClick(theme, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), selector_);
  // One more Tab leaves the selector altogether: its three segments are a single stop for the
  // keyboard.
  QTest::keyClick(selector_, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("settingsAccountId"));
}

TEST_F(LanguageRowTest, ShowsTheStoredChoice) {
  const struct {
    LanguageChoice stored;
    int selected;
    bool note;
  } cases[] = {
      {LanguageChoice::russian, 1, false},
      {LanguageChoice::english, 2, true},
      {LanguageChoice::system, 0, resolveUiLanguage(LanguageChoice::system) != UiLanguage::russian},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.stored));
    preference().setChoice(c.stored);
    open();
    EXPECT_EQ(selector_->selected(), c.selected);
    EXPECT_EQ(noteShown(), c.note);
    // The note doubles as the selector's accessible description and has to be empty when hidden,
    // or a screen reader would still announce a change.
    EXPECT_EQ(selector_->accessibleDescription(), c.note ? kNote : QString());
  }
}

TEST_F(LanguageRowTest, SavesAChangeAtOnceAndSaysWhenItApplies) {
  // Stored before the page opens, so the test starts from a choice equal to the running language,
  // whatever the system's is.
  preference().setChoice(LanguageChoice::russian);
  open();
  ASSERT_FALSE(noteShown());

  tap(2);
  EXPECT_EQ(preference().choice(), LanguageChoice::english);
  EXPECT_EQ(selector_->selected(), 2);
  EXPECT_TRUE(noteShown());
  EXPECT_EQ(selector_->accessibleDescription(), kNote);

  // Back to the running language: nothing left to wait for.
  tap(1);
  EXPECT_EQ(preference().choice(), LanguageChoice::russian);
  EXPECT_FALSE(noteShown());
  EXPECT_EQ(selector_->accessibleDescription(), QString());

  // By keyboard as a radio group.
  selector_->setFocus(Qt::TabFocusReason);
  // Right moves from index 1 to 2 and Home jumps to 0; each move stores its choice without a
  // further key to confirm it.
  QTest::keyClick(selector_, Qt::Key_Right);
  EXPECT_EQ(preference().choice(), LanguageChoice::english);
  QTest::keyClick(selector_, Qt::Key_Home);
  EXPECT_EQ(preference().choice(), LanguageChoice::system);
  EXPECT_EQ(selector_->selected(), 0);
  EXPECT_EQ(noteShown(), resolveUiLanguage(LanguageChoice::system) != UiLanguage::russian);
}

TEST_F(LanguageRowTest, InTheEnglishInterfaceTheLanguagesKeepTheirOwnNames) {
  // Installed before the page is built, so that its texts are created in English.
  ASSERT_TRUE(install(UiLanguage::english));
  preference().setChoice(LanguageChoice::english);
  open();
  EXPECT_EQ(labels(),
            (QStringList{QStringLiteral("Auto"), QStringLiteral("Русский"), QStringLiteral("English")}));
  EXPECT_EQ(selector_->accessibleName(), QStringLiteral("Language"));
  EXPECT_EQ(find<QLabel>(screen_, "settingsLanguageTitle")->text(), QStringLiteral("Language"));
  EXPECT_FALSE(noteShown());

  tap(1);
  EXPECT_EQ(preference().choice(), LanguageChoice::russian);
  EXPECT_TRUE(noteShown());
  // The note is written in the language now running, not in the Russian just chosen.
  EXPECT_EQ(note_->text(), kEnglishNote);
  tap(2);
  EXPECT_FALSE(noteShown());
}

}  // namespace
}  // namespace vesk
