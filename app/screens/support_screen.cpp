#include "app/screens/support_screen.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "app/foundation/constants.h"
#include "app/screens/open_journal_screen.h"
#include "app/screens/support_badge.h"
#include "app/screens/support_side_panel.h"
#include "app/services/diagnostic_log.h"
#include "app/services/link_opener.h"
#include "app/widgets/centred_row.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_focus_keeper.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_page_header.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char kTitle[] = QT_TRANSLATE_NOOP("SupportScreen", "Поддержка");
const QString kBadge = QStringLiteral("24/7");
constexpr char kIntro[] = QT_TRANSLATE_NOOP(
    "SupportScreen",
    "Связь с поддержкой — только в Telegram. Из приложения сообщения не отправляются: нажмите кнопку ниже и "
    "напишите нам в открывшемся чате.");
const QString kButton = QStringLiteral("Telegram");
constexpr char kFooter[] =
    QT_TRANSLATE_NOOP("SupportScreen", "Безопасное подключение. Вопросы — в Telegram.");
constexpr char kNoSupportLink[] =
    QT_TRANSLATE_NOOP("SupportScreen", "Укажите ссылку поддержки при сборке: VESK_SUPPORT");
constexpr char kBrowserFailed[] =
    QT_TRANSLATE_NOOP("SupportScreen", "Не удалось открыть Telegram в браузере");
constexpr char kJournal[] = QT_TRANSLATE_NOOP("SupportScreen", "Журнал подключения");

QString translated(const char* text) { return QCoreApplication::translate("SupportScreen", text); }

}  // namespace

SupportScreen::SupportScreen(LinkOpener* opener, QWidget* parent)
    : QWidget(parent), _opener(opener ? opener : &LinkOpener::instance()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _rebuild(width() > kWideAbove);
}

void SupportScreen::resizeEvent(QResizeEvent* event) {
  const bool wide = event->size().width() > kWideAbove;
  if (wide != _wide) _rebuild(wide);
  QWidget::resizeEvent(event);
}

QWidget* SupportScreen::_buildCard() {
  auto* inner = new QWidget;
  makeTransparent(inner);
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(new SupportBadge(kBadge), 0, Qt::AlignLeft);
  col->addSpacing(16);
  auto* intro = new ThemedLabel(translated(kIntro),
                                [](const VeskTheme& t) { return t.text.bodyLarge.withLetterSpacing(0.1); });
  intro->setWordWrap(true);
  col->addWidget(intro);
  col->addSpacing(12);
  auto* handle = new ThemedLabel(VeskVpnLinks::supportTelegramSubtitle(), [](const VeskTheme& t) {
    return t.text.titleSmall.withWeight(700).withColor(t.colors.primary);
  });
  handle->setObjectName(QStringLiteral("supportHandle"));
  col->addWidget(handle);
  col->addSpacing(20);
  auto* button = new VeskGradientButton([this] { _openTelegram(); }, new VeskButtonLabel(kButton, VeskIcons::telegram),
                                        52);
  button->setObjectName(QStringLiteral("supportTelegramButton"));
  col->addWidget(button);
  col->addSpacing(10);
  auto* journal = new VeskButton(VeskButton::Kind::outlined, translated(kJournal), VeskIcons::description);
  journal->setObjectName(QStringLiteral("supportJournalButton"));
  journal->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(journal, &QAbstractButton::clicked, this, [this] { openJournalScreen(this); });
  col->addWidget(journal);
  auto* card = new VeskSurface(inner, QMargins(20, 20, 20, 20));
  card->setObjectName(QStringLiteral("supportCard"));
  card->setMaximumWidth(int(kCardMaxWidth));
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return card;
}

void SupportScreen::_rebuild(bool wide) {
  _wide = wide;
  // The keyboard stays on the button it was on when the window changes the layout.
  const VeskFocusKeeper focus(_content);
  delete _content;
  _content = new QWidget;
  makeTransparent(_content);
  if (wide) {
    auto* row = new QHBoxLayout(_content);
    row->setContentsMargins(32, 28, 32, 32);
    row->setSpacing(28);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(new VeskPageHeader(translated(kTitle)));
    left->addStretch(1);
    left->addLayout(centredRow(_buildCard()));
    left->addStretch(1);
    row->addLayout(left, 58);
    row->addWidget(new SupportSidePanel, 42);
  } else {
    auto* col = new QVBoxLayout(_content);
    col->setContentsMargins(20, 24, 20, 16);
    col->setSpacing(16);
    col->addWidget(new VeskPageHeader(translated(kTitle)));
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    // Room for the card's shadow inside the scrolled area.
    holderLayout->setContentsMargins(16, 8, 16, 32);
    holderLayout->addLayout(centredRow(_buildCard()));
    holderLayout->addStretch(1);
    col->addWidget(veskScrollArea(holder), 1);
    auto* footer = new ThemedLabel(translated(kFooter), [](const VeskTheme& t) {
      return t.text.bodySmall.withColor(VeskTokens::secondaryText(t));
    });
    footer->setObjectName(QStringLiteral("supportFooter"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setWordWrap(true);
    col->addWidget(footer);
  }
  layout()->addWidget(_content);
  focus.restore(_content);
}

QCoro::Task<void> SupportScreen::_openTelegram() {
  QPointer<SupportScreen> self(this);
  LinkOpener* opener = _opener;
  const QUrl url(VeskVpnLinks::supportTelegramUrl(), QUrl::StrictMode);
  if (url.isValid()) {
    const bool can = co_await opener->canOpen(url);
    if (can) {
      if (co_await opener->open(url)) co_return;
      DiagnosticLog::add(QStringLiteral("support.open: the browser did not open the support chat"));
      if (self) VeskMessageBar::show(self, translated(kBrowserFailed), VeskMessageBar::kDefaultDuration);
      co_return;
    }
  }
  if (self) VeskMessageBar::show(self, translated(kNoSupportLink), VeskMessageBar::kDefaultDuration);
}

}  // namespace vesk
