/*
 * Lays out the journal page and feeds its two text views. The journal is filled from DiagnosticLog
 * once and then grows by the difference between revision numbers. The core log is read each time
 * the user shows it, from the host or from a file, and both ways end in _showCoreLog, which limits
 * and masks the lines. Copy and save take text(), which reads the views back, so what leaves the
 * page is what the page holds.
 */
#include "app/screens/journal_screen.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/services/diagnostic_log.h"
#include "app/services/log_file_tail.h"
#include "app/services/log_redaction.h"
#include "app/services/vpn_service.h"
#include "app/widgets/log_text_view.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_error_box.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_section_label.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_tinted_box.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char kTitle[] = QT_TRANSLATE_NOOP("JournalScreen", "Журнал");
constexpr char kIntro[] = QT_TRANSLATE_NOOP(
    "JournalScreen",
    "Что приложение делало с момента запуска. Ключи, пароли и токены сюда не попадают — журнал можно "
    "отправить в поддержку.");
constexpr char kEmptyJournal[] = QT_TRANSLATE_NOOP("JournalScreen", "Записей пока нет.");
constexpr char kCopy[] = QT_TRANSLATE_NOOP("JournalScreen", "Скопировать всё");
constexpr char kSave[] = QT_TRANSLATE_NOOP("JournalScreen", "Сохранить в файл…");
constexpr char kShowCore[] = QT_TRANSLATE_NOOP("JournalScreen", "Показать журнал ядра");
constexpr char kHideCore[] = QT_TRANSLATE_NOOP("JournalScreen", "Скрыть журнал ядра");
constexpr char kCoreHeading[] = QT_TRANSLATE_NOOP("JournalScreen", "Журнал ядра");
constexpr char kCoreWarning[] =
    QT_TRANSLATE_NOOP("JournalScreen", "В журнале ядра видны адреса сайтов, которые вы открывали.");
constexpr char kCoreEmpty[] =
    QT_TRANSLATE_NOOP("JournalScreen", "Журнал ядра пуст. Он появляется после подключения через sing-box.");
constexpr char kCoreTextHeading[] =
    QT_TRANSLATE_NOOP("JournalScreen", "=== Журнал ядра, последние %1 строк ===");
constexpr char kCopied[] = QT_TRANSLATE_NOOP("JournalScreen", "Журнал скопирован");
constexpr char kSaved[] = QT_TRANSLATE_NOOP("JournalScreen", "Журнал сохранён");
// saveToFile() fills %1 with the chosen path and %2 with the file's error text.
constexpr char kSaveFailed[] =
    QT_TRANSLATE_NOOP("JournalScreen", "Не удалось сохранить журнал в «%1»: %2. Выберите другую папку.");
constexpr char kDialogTitle[] = QT_TRANSLATE_NOOP("JournalScreen", "Сохранить журнал");
constexpr char kDialogFilter[] = QT_TRANSLATE_NOOP("JournalScreen", "Текстовые файлы (*.txt)");
const QString kFileNamePattern = QStringLiteral("veskvpn-log-%1.txt");

// QT_TRANSLATE_NOOP only marks the texts above for extraction; the lookup happens here, on each
// call. The context must stay the same in both places, or the translation is not found.
QString translated(const char* text) { return QCoreApplication::translate("JournalScreen", text); }

constexpr int kViewInset = 14;

// Returns an empty string when the user cancels, which saveToFile() takes as "do nothing".
QString systemSaveDialog(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, translated(kDialogTitle), suggested, translated(kDialogFilter));
}

VeskSurface* card(QWidget* view, const char* name) {
  // With the inset of 14 the margins are 14 left, 10 top, 6 right and 10 bottom.
  auto* surface = new VeskSurface(view, QMargins(kViewInset, kViewInset - 4, 6, kViewInset - 4));
  surface->setObjectName(QString::fromLatin1(name));
  return surface;
}

// The button is made without a parent; it gets one when the row from _buildButtons() is added to
// the page's column.
VeskButton* button(VeskButton::Kind kind, const QString& text, char16_t icon, const char* name) {
  auto* b = new VeskButton(kind, text, icon);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

JournalScreen::JournalScreen(Options options, QWidget* parent) : QWidget(parent), _options(std::move(options)) {
  // Noted before the default path is filled in, because afterwards an empty option can no longer
  // be told from a given path. The default is still needed: it is what _loadCoreLogFromHost()
  // reads when the host has no answer.
  _askHostForCoreLog = _options.coreLogPath.isEmpty();
  if (_askHostForCoreLog) _options.coreLogPath = VpnService::singboxLogPath();
  if (!_options.chooseSavePath) _options.chooseSavePath = systemSaveDialog;
  setWindowTitle(translated(kTitle));
  makeTransparent(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 16, 24, 20);
  column->setSpacing(12);

  auto* intro = new ThemedLabel(translated(kIntro), [](const VeskTheme& t) {
    return t.text.bodyMedium.withColor(VeskTokens::secondaryText(t));
  });
  intro->setObjectName(QStringLiteral("journalIntro"));
  intro->setWordWrap(true);
  column->addWidget(intro);

  _journal = new LogTextView(DiagnosticLog::kMaxLines);
  _journal->setObjectName(QStringLiteral("journalView"));
  _journal->setAccessibleName(translated(kTitle));
  _journal->setPlaceholderText(translated(kEmptyJournal));
  column->addWidget(card(_journal, "journalCard"), 3);

  _addCoreSection(column);

  _error = new VeskErrorBox;
  _error->setObjectName(QStringLiteral("journalError"));
  _error->showError(std::nullopt);
  column->addWidget(_error);

  column->addLayout(_buildButtons());

  // Lines written before the page opened come from the log's memory; later ones arrive with the revision.
  _revision = DiagnosticLog::revision();
  _journal->setLines(DiagnosticLog::lines());
  // The page is the receiver, so Qt drops the connection when the page is destroyed.
  connect(DiagnosticLog::instance(), &DiagnosticLog::revisionChanged, this, &JournalScreen::_appendNewLines);
}

// The core log's heading, warning and view, straight in the page's column so that the card's shadow has
// the page's margin to fall on; hidden until asked for.
void JournalScreen::_addCoreSection(QVBoxLayout* column) {
  auto* heading = new VeskSectionLabel(translated(kCoreHeading));
  auto* warning = new VeskTintedBox(
      VeskIcons::warning, [](const VeskTheme& t) { return t.colors.secondary; },
      [](const VeskTheme& t) { return t.text.bodyMedium.withWeight(600); });
  warning->setObjectName(QStringLiteral("journalCoreWarning"));
  warning->setText(translated(kCoreWarning));
  _core = new LogTextView(kCoreLogLines);
  _core->setObjectName(QStringLiteral("journalCoreView"));
  _core->setAccessibleName(translated(kCoreHeading));
  _core->setPlaceholderText(translated(kCoreEmpty));
  auto* coreCard = card(_core, "journalCoreCard");
  column->addWidget(heading);
  column->addWidget(warning);
  // Stretch 2 against the journal card's 3: while both are visible they share the spare height 2
  // to 3.
  column->addWidget(coreCard, 2);
  // These three are shown and hidden together. The view itself needs no entry, since it sits
  // inside the card.
  _coreSection = {heading, warning, coreCard};
  for (QWidget* w : _coreSection) w->hide();
}

QHBoxLayout* JournalScreen::_buildButtons() {
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  auto* copy = button(VeskButton::Kind::outlined, translated(kCopy), VeskIcons::contentCopy, "journalCopy");
  auto* save = button(VeskButton::Kind::outlined, translated(kSave), VeskIcons::save, "journalSave");
  _coreToggle =
      button(VeskButton::Kind::text, translated(kShowCore), VeskIcons::description, "journalCoreToggle");
  connect(copy, &QAbstractButton::clicked, this, &JournalScreen::copyAll);
  connect(save, &QAbstractButton::clicked, this, &JournalScreen::saveToFile);
  // _coreShown is read at the click, so the one button both shows and hides, also after
  // setCoreLogShown() was called from elsewhere.
  connect(_coreToggle, &QAbstractButton::clicked, this, [this] { setCoreLogShown(!_coreShown); });
  buttons->addWidget(copy);
  buttons->addWidget(save);
  buttons->addStretch(1);
  buttons->addWidget(_coreToggle);
  return buttons;
}

QString JournalScreen::suggestedFileName(QDate date) {
  return kFileNamePattern.arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

// Takes the number of new lines from the revisions and copies that many from the end of the log:
// going from 10 to 13 appends the last three. One call can therefore cover several added lines. If
// more were added than the log still holds, the start is clamped to 0 and all held lines are
// appended. A revision that did not grow appends nothing but still becomes the new base.
void JournalScreen::_appendNewLines(int revision) {
  const int added = revision - _revision;
  _revision = revision;
  if (added <= 0) return;
  const QStringList lines = DiagnosticLog::lines();
  _journal->appendLines(lines.mid(std::max<qsizetype>(0, lines.size() - added)));
}

QString JournalScreen::text() const {
  QString all = _journal->toPlainText();
  if (_coreShown) {
    all += QStringLiteral("\n\n") + translated(kCoreTextHeading).arg(kCoreLogLines) + u'\n';
    // A placeholder is not part of the document, so an empty core view would give no text here;
    // the same sentence is written out instead.
    all += _core->document()->isEmpty() ? translated(kCoreEmpty) : _core->toPlainText();
  }
  return all + u'\n';
}

void JournalScreen::copyAll() {
  QGuiApplication::clipboard()->setText(text());
  VeskMessageBar::show(this, translated(kCopied));
}

void JournalScreen::saveToFile() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString suggested = QDir(folder).filePath(suggestedFileName(QDate::currentDate()));
  // The dialog can stay open for a while as the journal goes on growing, so text() is called only
  // after it returns and includes the lines that came meanwhile.
  const QString path = _options.chooseSavePath(this, suggested);
  if (path.isEmpty()) return;

  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
  // save leaves an existing file as it was.
  QSaveFile file(path);
  const QByteArray bytes = text().toUtf8();
  // The steps stop at the first failure, and a short write counts as one, so commit() is reached
  // only with all bytes accepted.
  const bool saved =
      file.open(QIODevice::WriteOnly | QIODevice::Text) && file.write(bytes) == bytes.size() && file.commit();
  if (!saved) {
    // Both places are filled in a single pass, so a path that itself contains "%2" is not filled
    // with the error text.
    _error->showError(translated(kSaveFailed).arg(QDir::toNativeSeparators(path), file.errorString()));
    return;
  }
  // Removes the message of an earlier failed save; a cancelled dialog leaves it in place.
  _error->showError(std::nullopt);
  VeskMessageBar::show(this, translated(kSaved));
}

// Each call with true reads the log again, even when the section is already shown. The host may
// answer later, in which case the section appears first and its lines follow. Hiding keeps the old
// lines in the view, but text() leaves them out because it checks _coreShown.
void JournalScreen::setCoreLogShown(bool shown) {
  _coreShown = shown;
  if (shown) _loadCoreLog();
  for (QWidget* w : _coreSection) w->setVisible(shown);
  _coreToggle->label()->setText(translated(shown ? kHideCore : kShowCore));
  // The two captions differ in length, so the layout has to ask for the button's size again.
  _coreToggle->updateGeometry();
}

void JournalScreen::_loadCoreLog() {
  if (_askHostForCoreLog) {
    // The task is not awaited: a QCoro coroutine starts at once and runs on after its Task object
    // is gone.
    _loadCoreLogFromHost();
    return;
  }
  _showCoreLog(LogFileTail::lastLines(_options.coreLogPath, kCoreLogLines).value_or(QStringList{}));
}

QCoro::Task<void> JournalScreen::_loadCoreLogFromHost() {
  // The page may be closed while the host is answering. The guarded pointer is checked right after
  // the wait, before any member is touched.
  QPointer<JournalScreen> self(this);
  std::optional<QStringList> lines = co_await VpnService::coreLog();
  if (!self) co_return;
  // Only a missing answer leads to the file; an empty list from the host is accepted and shows the
  // empty view.
  if (!lines) lines = LogFileTail::lastLines(_options.coreLogPath, kCoreLogLines).value_or(QStringList{});
  _showCoreLog(std::move(*lines));
}

// The common end of both sources. The host's list may be longer than the limit: of 250 lines the
// first 50 are dropped and the last 200 stay. Masking is done here, before the view gets the
// lines, so copy and save carry the masked form too.
void JournalScreen::_showCoreLog(QStringList lines) {
  if (lines.size() > kCoreLogLines) lines = lines.mid(lines.size() - kCoreLogLines);
  for (QString& line : lines) line = LogRedaction::redactLine(line);
  _core->setLines(lines);
}

}  // namespace vesk
