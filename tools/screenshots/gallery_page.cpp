/*
 * Builds one page that shows the interface's widgets side by side in fixed sample states, and
 * paints the theme's background behind them. The constructor does nearly all the work: the helpers
 * stack widgets into columns and rows, and these go into cards in a grid of two by two. Qt's
 * parent links own the widgets, so nothing is deleted by hand. A theme change asks for a repaint,
 * and paintEvent then reads the current theme.
 */
#include "tools/screenshots/gallery_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_dialog.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_page_header.h"
#include "app/widgets/vesk_progress_indicator.h"
#include "app/widgets/vesk_section_label.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_status_pill.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_text_field.h"
#include "app/widgets/vesk_wordmark.h"

namespace vesk {

namespace {
// The layout is installed on `w`, so addWidget makes `w` the parent of each widget passed in.
// Callers can therefore create them inline with new and keep no pointer.
QWidget* column(std::initializer_list<QWidget*> widgets, int spacing = 12) {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  for (auto* x : widgets) l->addWidget(x);
  return w;
}

QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 12) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  for (auto* x : widgets) l->addWidget(x);
  // The stretch takes the spare width, so the widgets stay together at the left and are not spread
  // across the row.
  l->addStretch(1);
  return w;
}
}  // namespace

GalleryPage::GalleryPage(QWidget* parent) : QWidget(parent) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(28, 24, 28, 28);
  page->setSpacing(16);
  page->addWidget(row({new VeskWordmark(28), new VeskWordmark(19)}, 32));
  page->addWidget(new VeskPageHeader(QStringLiteral("Компоненты")));

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(28);
  grid->setVerticalSpacing(16);

  // Buttons.
  auto* disabled = new VeskButton(VeskButton::Kind::filled, QStringLiteral("Недоступно"));
  disabled->setEnabled(false);
  // A busy look made by hand: a spinner takes the place of the label, and the button is disabled
  // below.
  auto* busyButton = new VeskGradientButton([] {}, new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, 22), 48);
  busyButton->setEnabled(false);
  auto* buttons = column({
      new VeskSectionLabel(QStringLiteral("кнопки")),
      new VeskGradientButton([] {}, new VeskButtonLabel(QStringLiteral("Подключиться"), VeskIcons::lock), 46),
      busyButton,
      row({new VeskButton(VeskButton::Kind::filled, QStringLiteral("Войти")),
           new VeskButton(VeskButton::Kind::outlined, QStringLiteral("Регистрация")),
           new VeskButton(VeskButton::Kind::text, QStringLiteral("Отмена"))}),
      row({disabled, new VeskButton(VeskButton::Kind::outlined, QStringLiteral("Выйти"), VeskIcons::info)}),
  });
  auto* card = new VeskSurface(buttons, QMargins(18, 18, 18, 18));
  grid->addWidget(card, 0, 0);

  // Fields.
  auto* empty = new VeskTextField(QStringLiteral("Электронная почта"));
  auto* filled = new VeskTextField(QStringLiteral("Пароль"));
  filled->setText(QStringLiteral("secret-text"));
  // Hides the characters on screen only; the field's text is still the sample set above.
  filled->lineEdit()->setEchoMode(QLineEdit::Password);
  auto* focused = new VeskTextField(QStringLiteral("Код из приложения"));
  // A name lets other code find this field with findChild. Nothing in this constructor gives it
  // the focus.
  focused->setObjectName(QStringLiteral("galleryFocusedField"));
  focused->setText(QStringLiteral("123 456"));
  auto* error = new VeskTextField(QStringLiteral("Email"));
  error->setText(QStringLiteral("user@"));
  error->setErrorText(QStringLiteral("Неверный адрес"));
  auto* fields = column({new VeskSectionLabel(QStringLiteral("поля ввода")), empty, filled, focused, error});
  grid->addWidget(new VeskSurface(fields, QMargins(18, 18, 18, 18)), 0, 1);

  // Status, selector, progress.
  auto* selector = new VeskSegmentedSelector(
      {{QStringLiteral("Система"), VeskIcons::brightnessAuto}, {QStringLiteral("Светлая"), VeskIcons::lightMode},
       {QStringLiteral("Тёмная"), VeskIcons::darkMode}},
      1);
  auto* determinate = new VeskProgressIndicator(VeskProgressIndicator::Kind::linear);
  // This bar and the ring below get a value, while the circular indicator placed beside the ring
  // is left without one, so both forms can be compared.
  determinate->setValue(0.6);
  auto* ring = new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, 28);
  ring->setValue(0.7);
  auto* status = column({
      new VeskSectionLabel(QStringLiteral("оформление")),
      selector,
      row({new VeskStatusPill(true, QStringLiteral("В сети")), new VeskStatusPill(false, QStringLiteral("Не в сети"))}, 24),
      row({new VeskProgressIndicator(VeskProgressIndicator::Kind::circular, 28), ring}, 16),
      determinate,
  });
  grid->addWidget(new VeskSurface(status, QMargins(18, 18, 18, 18)), 1, 0);

  // A dialog shown in place.
  auto* dialog = new VeskDialog(QStringLiteral("Выйти из аккаунта?"),
                                QStringLiteral("Подключение останется активным, пока вы его не отключите."));
  dialog->addAction(QStringLiteral("Отмена"), 0);
  dialog->addAction(QStringLiteral("Выйти"), 1, true);
  // The next steps turn the dialog from a window of its own into an ordinary child: it is detached
  // from any parent, and Qt::Widget drops the window type so that the grid can place it.
  dialog->setParent(nullptr);
  dialog->setWindowFlags(Qt::Widget);
  // Translucency is meant for a separate window; here the dialog is drawn as part of the page.
  dialog->setAttribute(Qt::WA_TranslucentBackground, false);
  // Aligned to the top, so the dialog keeps its own height when the card beside it is taller.
  grid->addWidget(dialog, 1, 1, Qt::AlignTop);
  // Equal stretch factors share spare width evenly between the two columns.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  // The grid has no parent widget until this call, which makes the page the parent of the cards
  // and the dialog, so they are shown and destroyed with it.
  page->addLayout(grid);
  // Takes the spare height, so the content stays at the top of a tall window.
  page->addStretch(1);
  // update() only schedules a paint event. The page fills its own background, so it has to ask for
  // this itself.
  onThemeChanged(this, [this] { update(); });
}

void GalleryPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The colour is looked up on each paint and not stored, so a repaint is enough to follow a new
  // theme.
  p.fillRect(rect(), currentTheme().pageBackground);
}

}  // namespace vesk
