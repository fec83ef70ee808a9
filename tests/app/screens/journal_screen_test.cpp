/*
 * Drives the journal page from the outside: lines go into the process-wide DiagnosticLog or a core
 * log file, and the tests read back what the page shows, copies and saves. The fixture puts the
 * page on a NavigationStack in a visible window and replaces the save dialog with a callback that
 * returns a prepared path. The core log has two sources, a file when a path is given and the
 * host's method channel when it is empty. It is read when its section is shown, so a test must
 * prepare the source before calling setCoreLogShown(true).
 */
#include "app/screens/journal_screen.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/screens/open_journal_screen.h"
#include "app/screens/support_screen.h"
#include "app/services/diagnostic_log.h"
#include "app/services/vpn_service.h"
#include "engine/method_channel.h"
#include "engine/queued_messenger.h"
#include "app/widgets/log_text_view.h"
#include "app/widgets/navigation_stack.h"
#include "app/widgets/page_frame.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_tinted_box.h"
#include "tests/app/services/recording_link_opener.h"
#include "tests/app/widgets/vesk_components_fixture.h"

namespace vesk {
namespace {

// Owns the stack, and through it the page under test, so the pointer returned by open() is good
// until stack_ is reset or open() is called again.
class JournalScreenTest : public testing::ThemedWidgetTest {
 protected:
  void SetUp() override {
    ThemedWidgetTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    // Swallows the console copy of each line; DiagnosticLog::lines() still fills up, and the tests
    // compare against it.
    DiagnosticLog::setConsoleSink([](const QByteArray&) {});
  }
  void TearDown() override {
    // The page goes first, while the fixture members its save callback refers to and the base
    // fixture's setup are still there.
    stack_.reset();
    DiagnosticLog::setConsoleSink(nullptr);
    ThemedWidgetTest::TearDown();
  }

  // The page pushed on a stack in a window of the given size, reading `coreLog` and saving where the dialog
  // answers.
  JournalScreen* open(QString coreLog = {}, QSize size = {900, 720}) {
    // An empty path would make the page ask the host for the core log, so tests that do not care
    // about it get the name of a file that does not exist.
    if (coreLog.isEmpty()) coreLog = dir_.filePath(QStringLiteral("no-core.log"));
    // Stands in for the save dialog: it records the suggested path and returns answer_. The member
    // is read at the time of the call, so a test may set it after opening the page; an empty
    // answer means the dialog was cancelled.
    auto* screen = new JournalScreen({coreLog, [this](QWidget*, const QString& suggested) {
                                        suggested_.append(suggested);
                                        return answer_;
                                      }});
    stack_ = std::make_unique<NavigationStack>(new QWidget);
    stack_->push(screen);
    stack_->resize(size);
    stack_->show();
    // Lets the pending show and layout events run, so that scroll ranges and line positions are
    // real before a test reads them.
    QCoreApplication::processEvents();
    return screen;
  }
  // An empty view gives a list with one empty string, not an empty list, so emptiness has to be
  // tested on toPlainText() itself.
  static QStringList shown(const LogTextView* view) { return view->toPlainText().split(u'\n'); }
  template <typename T = QWidget>
  static T* find(QWidget* in, const char* name) {
    // A fatal assertion cannot be used in a function that returns a value, so a missing child is
    // recorded as a failure and null is handed back.
    auto* w = in->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString writeCoreLog(int lines, const QByteArray& eol = "\r\n") {
    const QString path = dir_.filePath(QStringLiteral("veskvpn_singbox.log"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 1; i <= lines; ++i) file.write(QStringLiteral("core line %1").arg(i, 3, 10, QLatin1Char('0')).toUtf8() + eol);
    return path;
  }

  QTemporaryDir dir_;
  std::unique_ptr<NavigationStack> stack_;
  QString answer_;
  QStringList suggested_;
};

TEST_F(JournalScreenTest, ShowsEarlierLinesOnOpenAndLaterOnesAsTheyArrive) {
  DiagnosticLog::add(QStringLiteral("test.journal: before the page"));
  JournalScreen* screen = open();
  EXPECT_EQ(screen->windowTitle(), QStringLiteral("Журнал"));
  EXPECT_EQ(stack_->topFrame()->title(), QStringLiteral("Журнал"));
  // The log is shared by the whole process and may hold lines from earlier tests, so the page is
  // compared with a snapshot of it rather than with the one line added here.
  const QStringList logged = DiagnosticLog::lines();
  EXPECT_EQ(shown(screen->journalView()), logged);

  DiagnosticLog::add(QStringLiteral("test.journal: while open 1"));
  DiagnosticLog::add(QStringLiteral("test.journal: while open 2"));
  const QStringList after = shown(screen->journalView());
  // A full log drops an old line for each new one, so the count grows by two only while there is
  // room. With a limit of 900, 10 lines become 12, but 899 become 900.
  ASSERT_EQ(after.size(), std::min<qsizetype>(logged.size() + 2, DiagnosticLog::kMaxLines));
  // The log puts a prefix ending in "]" before the message, so only the end of the line is
  // compared.
  EXPECT_TRUE(after[after.size() - 2].endsWith(QStringLiteral("] test.journal: while open 1")));
  EXPECT_TRUE(after.last().endsWith(QStringLiteral("] test.journal: while open 2")));
  EXPECT_EQ(after, DiagnosticLog::lines());
  EXPECT_TRUE(screen->journalView()->isReadOnly());
  EXPECT_TRUE(screen->journalView()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(screen->journalView()->font().fixedPitch());
}

// A full log keeps its 900 newest lines on the page as the log drops its oldest; the line the user scrolled
// to stays in view although lines above it went.
TEST_F(JournalScreenTest, KeepsTheLogsNewestLinesWhenItIsFull) {
  // Adding as many lines as the log can hold pushes out whatever earlier tests left, so the line
  // found in the middle of the page is certain to be one of these.
  for (int i = 0; i < DiagnosticLog::kMaxLines; ++i) DiagnosticLog::add(QStringLiteral("test.journal: fill %1").arg(i));
  JournalScreen* screen = open();
  LogTextView* view = screen->journalView();
  // Halfway down, the view is no longer at its end and must not follow new lines, and the 30 lines
  // about to be dropped lie well above the one being read.
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
  // Takes the line under a point just inside the top left corner. Reading the whole block gives
  // the full log line even if it is wrapped.
  const auto topLine = [view] { return view->cursorForPosition(QPoint(4, 4)).block().text(); };
  const QString reading = topLine();
  ASSERT_TRUE(reading.contains(QStringLiteral("test.journal: fill ")));

  for (int i = 0; i < 30; ++i) DiagnosticLog::add(QStringLiteral("test.journal: more %1").arg(i));
  EXPECT_EQ(shown(view), DiagnosticLog::lines());
  // The scroll value may change here, because text above was removed; what has to stay put is the
  // line at the top.
  EXPECT_EQ(topLine().toStdString(), reading.toStdString());
}

TEST_F(JournalScreenTest, FollowsTheNewestLineUntilTheUserScrollsUp) {
  for (int i = 0; i < 200; ++i) DiagnosticLog::add(QStringLiteral("test.journal: scroll %1").arg(i));
  JournalScreen* screen = open({}, {700, 720});
  const LogTextView* view = screen->journalView();
  const auto topLine = [view] { return view->cursorForPosition(QPoint(4, 4)).block().text(); };
  QScrollBar* bar = view->verticalScrollBar();
  // Without a scroll range the value and the maximum would both be 0, and the checks for following
  // below would pass without proving anything.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "opens at the newest line";

  DiagnosticLog::add(QStringLiteral("test.journal: followed"));
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(bar->maximum() / 2);
  // The line read stays where it is (the value itself moves when a full log drops lines above it).
  const QString reading = topLine();
  for (int i = 0; i < 5; ++i) DiagnosticLog::add(QStringLiteral("test.journal: not followed %1").arg(i));
  EXPECT_EQ(topLine().toStdString(), reading.toStdString());
  // New lines extended the range, yet the view did not jump to the end.
  EXPECT_LT(bar->value(), bar->maximum());

  // Returning to the end by hand is enough to resume following; no other switch is involved.
  bar->setValue(bar->maximum());
  DiagnosticLog::add(QStringLiteral("test.journal: followed again"));
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(JournalScreenTest, CopyPutsWhatThePageShowsOnTheClipboard) {
  DiagnosticLog::add(QStringLiteral("test.journal: to copy"));
  // The core log has content but is not shown, so the first copy must leave it out.
  JournalScreen* screen = open(writeCoreLog(3));
  // Empties the clipboard so that text from an earlier test cannot satisfy the comparison.
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(find(screen, "journalCopy"), Qt::LeftButton);
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_EQ(copied, DiagnosticLog::lines().join(u'\n') + u'\n');
  ASSERT_NE(VeskMessageBar::of(screen), nullptr);
  EXPECT_EQ(VeskMessageBar::of(screen)->currentText(), QStringLiteral("Журнал скопирован"));

  // With the core log shown, "all" takes it too, under its heading.
  screen->setCoreLogShown(true);
  // The expected text has a blank line before the heading and plain line feeds in the core part,
  // although the file was written with "\r\n".
  screen->copyAll();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            DiagnosticLog::lines().join(u'\n') +
                QStringLiteral("\n\n=== Журнал ядра, последние 200 строк ===\ncore line 001\ncore line 002\ncore line 003\n"));
}

TEST_F(JournalScreenTest, SavesThroughTheDialogUnderTheSuggestedName) {
  DiagnosticLog::add(QStringLiteral("test.journal: to save"));
  JournalScreen* screen = open();
  // Set after open(), which works because the callback reads answer_ only when the save is asked
  // for.
  answer_ = dir_.filePath(QStringLiteral("saved.txt"));
  QTest::mouseClick(find(screen, "journalSave"), Qt::LeftButton);

  ASSERT_EQ(suggested_.size(), 1);
  const QString name = QStringLiteral("veskvpn-log-%1.txt").arg(QDate::currentDate().toString(Qt::ISODate));
  EXPECT_EQ(QFileInfo(suggested_[0]).fileName(), name);
  EXPECT_TRUE(QFileInfo(suggested_[0]).isAbsolute());
  // A fixed date pins the format, with month and day padded to two digits.
  EXPECT_EQ(JournalScreen::suggestedFileName(QDate(2026, 3, 7)), QStringLiteral("veskvpn-log-2026-03-07.txt"));

  QFile saved(answer_);
  // Text mode turns "\r\n" into "\n" on reading, so the comparison with text() holds for either
  // kind of line end.
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly | QIODevice::Text));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), screen->text());
  EXPECT_TRUE(screen->text().contains(QStringLiteral("test.journal: to save")));
  EXPECT_FALSE(find<VeskErrorBox>(screen, "journalError")->isVisible());
  EXPECT_EQ(VeskMessageBar::of(screen)->currentText(), QStringLiteral("Журнал сохранён"));

  // A cancelled dialog writes nothing and says nothing.
  answer_.clear();
  VeskMessageBar::of(screen)->hideCurrent();
  screen->saveToFile();
  // The second entry proves that the dialog was asked again; the folder listing below then shows
  // that its empty answer created no file.
  EXPECT_EQ(suggested_.size(), 2);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("saved.txt")});
}

TEST_F(JournalScreenTest, AFailedSaveSaysSoUntilASaveSucceeds) {
  JournalScreen* screen = open();
  // Two ways for opening the file to fail: its parent folder does not exist, or the path itself is
  // a folder.
  const struct {
    const char* what;
    QString path;
  } cases[] = {
      {"missing folder", dir_.filePath(QStringLiteral("no/such/folder/log.txt"))},
      {"a folder in the way", dir_.path()},
  };
  auto* error = find<VeskErrorBox>(screen, "journalError");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer_ = c.path;
    screen->saveToFile();
    EXPECT_TRUE(error->isVisible());
    // Only the beginning and the end of the message are compared. Between them stands the reason
    // for the failure, which differs from case to case.
    EXPECT_TRUE(error->text().startsWith(
        QStringLiteral("Не удалось сохранить журнал в «%1»: ").arg(QDir::toNativeSeparators(c.path))))
        << error->text().toStdString();
    EXPECT_TRUE(error->text().endsWith(QStringLiteral(". Выберите другую папку.")));
  }
  // The same page now saves to a usable path, which must also take down the error left by the
  // previous attempts.
  answer_ = dir_.filePath(QStringLiteral("ok.txt"));
  screen->saveToFile();
  EXPECT_FALSE(error->isVisible());
  EXPECT_TRUE(QFile::exists(answer_));
}

TEST_F(JournalScreenTest, CoreLogShowsItsLast200LinesWithTheWarning) {
  JournalScreen* screen = open(writeCoreLog(250));
  auto* toggle = find<VeskButton>(screen, "journalCoreToggle");
  EXPECT_EQ(toggle->label()->text(), QStringLiteral("Показать журнал ядра"));
  EXPECT_FALSE(screen->coreView()->isVisible());
  // While the section is hidden its lines are also absent from text(), which is what a save
  // writes.
  EXPECT_FALSE(screen->text().contains(QStringLiteral("core line")));

  QTest::mouseClick(toggle, Qt::LeftButton);
  ASSERT_TRUE(screen->coreLogShown());
  EXPECT_TRUE(screen->coreView()->isVisible());
  const QStringList lines = shown(screen->coreView());
  ASSERT_EQ(lines.size(), 200);
  EXPECT_EQ(lines.first(), QStringLiteral("core line 051"));
  EXPECT_EQ(lines.last(), QStringLiteral("core line 250"));
  auto* warning = find<VeskTintedBox>(screen, "journalCoreWarning");
  EXPECT_TRUE(warning->isVisible());
  EXPECT_EQ(warning->text(), QStringLiteral("В журнале ядра видны адреса сайтов, которые вы открывали."));
  EXPECT_EQ(toggle->label()->text(), QStringLiteral("Скрыть журнал ядра"));

  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(screen->coreLogShown());
  EXPECT_FALSE(screen->coreView()->isVisible());
  EXPECT_FALSE(screen->text().contains(QStringLiteral("core line")));
}

TEST_F(JournalScreenTest, AMissingCoreLogIsShownAsEmpty) {
  JournalScreen* screen = open(dir_.filePath(QStringLiteral("missing.log")));
  screen->setCoreLogShown(true);
  EXPECT_TRUE(screen->coreView()->toPlainText().isEmpty());
  const QString empty = QStringLiteral("Журнал ядра пуст. Он появляется после подключения через sing-box.");
  EXPECT_EQ(screen->coreView()->placeholderText(), empty);
  // The view shows the sentence as a placeholder, which is not part of its content, so text() has
  // to add it for the saved journal to say the same.
  EXPECT_TRUE(screen->text().endsWith(empty + u'\n'));
}

// The core log is read afresh each time it is shown: sing-box may have written more.
TEST_F(JournalScreenTest, CoreLogIsReadAgainWhenShownAgain) {
  const QString path = writeCoreLog(2);
  JournalScreen* screen = open(path);
  screen->setCoreLogShown(true);
  EXPECT_EQ(shown(screen->coreView()).size(), 2);
  // Hiding comes first because the file is read on the change to shown; the rewritten file is
  // picked up by the next call.
  screen->setCoreLogShown(false);
  writeCoreLog(5);
  screen->setCoreLogShown(true);
  EXPECT_EQ(shown(screen->coreView()).last(), QStringLiteral("core line 005"));
}

TEST_F(JournalScreenTest, SupportRowAndTheOpenerPushTheJournalOnce) {
  // Declared before the window so that it is destroyed after it: the support page inside the
  // window holds a pointer to this opener.
  testing::RecordingOpener opener;
  auto* support = new SupportScreen(&opener);
  auto window = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window.get());
  auto* stack = new NavigationStack(support);
  layout->addWidget(stack);
  window->resize(1000, 720);
  window->show();

  auto* row = find<VeskButton>(support, "supportJournalButton");
  EXPECT_EQ(row->label()->text(), QStringLiteral("Журнал подключения"));
  QTest::mouseClick(row, Qt::LeftButton);
  // The depth counts pushed pages and leaves out the root, so the support page alone is 0 and the
  // journal makes it 1.
  ASSERT_EQ(stack->depth(), 1);
  EXPECT_NE(qobject_cast<JournalScreen*>(stack->topPage()), nullptr);

  // The tray holds only the window: the stack inside it is found, and an open journal is not pushed again.
  openJournalScreen(window.get());
  EXPECT_EQ(stack->depth(), 1);
  // With the journal gone, the same call has to push a new one, which shows that the earlier call
  // was held back by the open page and not by a one-time flag.
  stack->pop();
  openJournalScreen(window.get());
  ASSERT_EQ(stack->depth(), 1);
  EXPECT_NE(qobject_cast<JournalScreen*>(stack->topPage()), nullptr);
  // The row leads to a page inside the app, so no link may have been opened.
  EXPECT_TRUE(opener.opened.isEmpty());
}

// Where the host keeps the cores' output itself (the tunnel service's folder, which the user cannot read), the
// page asks the host for it: the last 200 lines, masked like a file's.
TEST_F(JournalScreenTest, CoreLogComesFromTheHostWhereTheHostKeepsIt) {
  QueuedMessenger messenger;
  // Plays the host's side of the channel that VpnService calls through the same messenger.
  MethodChannel host(&messenger, VpnService::kChannelName);
  EncodableList lines;
  for (int i = 1; i <= 250; ++i) lines.push_back(EncodableValue("core line " + std::to_string(i)));
  // This makes 251 lines, so the last 200 begin at 251 - 200 + 1 = 52. The id in this line must
  // come out as "***".
  lines.push_back(EncodableValue("ERROR user 0b6c8e1a-36a3-4b7e-9c43-0d5c2f1e7a11 rejected"));
  host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.methodName() == "getCoreLog") result->Success(EncodableMap{{EncodableValue("lines"), EncodableValue(lines)}});
    else result->NotImplemented();
  });
  VpnService::setMessenger(&messenger);
  // The empty path is what sends the page to the host. The dialog callback answers with an empty
  // path too, as nothing is saved here.
  auto* screen = new JournalScreen({{}, [](QWidget*, const QString&) { return QString(); }});
  stack_ = std::make_unique<NavigationStack>(new QWidget);
  stack_->push(screen);
  screen->setCoreLogShown(true);
  // The host's answer comes back through the event loop, so the view is still empty right after
  // the call and has to be waited for.
  QTRY_VERIFY(!screen->coreView()->toPlainText().isEmpty());
  const QStringList lines_shown = shown(screen->coreView());
  EXPECT_EQ(lines_shown.size(), JournalScreen::kCoreLogLines);
  EXPECT_EQ(lines_shown.front(), QStringLiteral("core line 52"));
  EXPECT_EQ(lines_shown.back(), QStringLiteral("ERROR user *** rejected"));
  // The page is destroyed first, then VpnService lets go of the messenger, which is a local and
  // would otherwise leave a dangling pointer behind for later tests.
  stack_.reset();
  VpnService::setMessenger(nullptr);
}

}  // namespace
}  // namespace vesk
