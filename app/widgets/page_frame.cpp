#include "app/widgets/page_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_icon_button.h"

namespace vesk {

namespace {
constexpr char16_t kArrowBack = 0xe5c4;
constexpr char kBack[] = QT_TRANSLATE_NOOP("PageFrame", "Назад");

QString translated(const char* text) { return QCoreApplication::translate("PageFrame", text); }

// The app bar: surface of the app bar theme, no elevation.
class AppBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), currentTheme().appBar.background);
  }
};
}  // namespace

PageFrame::PageFrame(QWidget* page, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), _page(page), _bar(new AppBar(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Taller only when a large text size needs it.
  _bar->setMinimumHeight(kBarHeight);
  _bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(_bar);
  row->setContentsMargins(4, 0, 16, 0);
  row->setSpacing(8);
  _back = new VeskIconButton(kArrowBack, onBack);
  _back->setObjectName(QStringLiteral("pageBack"));
  _back->setToolTip(translated(kBack));
  _back->setAccessibleName(translated(kBack));
  // Esc goes back wherever the focus is in the window; only the top page is visible, so only its frame answers.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [onBack = std::move(onBack)] {
    if (onBack) onBack();
  });
  row->addWidget(_back);
  _title = new ThemedLabel(page->windowTitle(), [](const VeskTheme& t) { return t.appBar.titleStyle; });
  _title->setObjectName(QStringLiteral("pageTitle"));
  row->addWidget(_title, 1);
  column->addWidget(_bar);
  column->addWidget(page, 1);

  page->installEventFilter(this);
  _retheme();
  onThemeChanged(this, [this] { _retheme(); });
}

QString PageFrame::title() const { return _title->text(); }

void PageFrame::_retheme() {
  _back->setColor(currentTheme().appBar.foreground);
  update();
}

bool PageFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _page && event->type() == QEvent::WindowTitleChange) _title->setText(_page->windowTitle());
  return QWidget::eventFilter(watched, event);
}

void PageFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), currentTheme().pageBackground);
}

}  // namespace vesk
