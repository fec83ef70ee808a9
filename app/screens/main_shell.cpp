#include "app/screens/main_shell.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "app/screens/support_screen.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/top_nav_item.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_wordmark.h"

namespace vesk {

namespace {

constexpr char kHomeLabel[] = QT_TRANSLATE_NOOP("MainShell", "Главная");
constexpr char kSupportLabel[] = QT_TRANSLATE_NOOP("MainShell", "Поддержка");
constexpr char kSettingsLabel[] = QT_TRANSLATE_NOOP("MainShell", "Настройки");

QString translated(const char* text) { return QCoreApplication::translate("MainShell", text); }

}  // namespace

MainShell::MainShell(Inputs inputs, QWidget* parent) : QWidget(parent), _inputs(std::move(inputs)) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  _topBar = new QWidget;
  makeTransparent(_topBar);
  auto* bar = new QHBoxLayout(_topBar);
  bar->setContentsMargins(20, 12, 20, 13);
  bar->setSpacing(24);
  bar->addWidget(new VeskWordmark(19), 0, Qt::AlignVCenter);

  auto* row = new QWidget;
  makeTransparent(row);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(8);
  const struct {
    char16_t icon;
    const char* label;
    const char* name;
  } items[] = {{VeskIcons::home, kHomeLabel, "navHome"},
               {VeskIcons::headsetMic, kSupportLabel, "navSupport"},
               {VeskIcons::settings, kSettingsLabel, "navSettings"}};
  for (int i = 0; i < 3; ++i) {
    auto* item = new TopNavItem(items[i].icon, translated(items[i].label), false, [this, i] {
      if (_inputs.onTabSelected) _inputs.onTabSelected(i);
    });
    item->setObjectName(QString::fromLatin1(items[i].name));
    _items.append(item);
    rowLayout->addWidget(item);
  }
  rowLayout->addStretch(1);

  // The items scroll sideways when the window is too narrow; labels never wrap.
  _scroller = new QScrollArea;
  _scroller->setFrameShape(QFrame::NoFrame);
  _scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroller->setWidgetResizable(true);
  _scroller->setWidget(row);
  _scroller->setFixedHeight(row->sizeHint().height());
  _scroller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Tab goes to the items themselves, and the row scrolls to show each one.
  _scroller->setFocusPolicy(Qt::NoFocus);
  makeTransparent(_scroller);
  makeTransparent(_scroller->viewport());
  _scroller->viewport()->installEventFilter(this);
  bar->addWidget(_scroller, 1, Qt::AlignVCenter);
  root->addWidget(_topBar);

  _stack = new QWidget;
  makeTransparent(_stack);
  _stack->installEventFilter(this);
  root->addWidget(_stack, 1);

  onThemeChanged(this, [this] {
    _scroller->setFixedHeight(_scroller->widget()->sizeHint().height());
    update();
  });
  setSelectedIndex(_inputs.selectedIndex);
}

QWidget* MainShell::_build(int index) {
  switch (index) {
    case 0:
      return _inputs.homeTab ? _inputs.homeTab() : new QWidget;
    case 1:
      return _inputs.supportTab ? _inputs.supportTab() : new SupportScreen;
    default:
      return _inputs.settingsTab ? _inputs.settingsTab() : new QWidget;
  }
}

void MainShell::setSelectedIndex(int index) {
  for (int i = 0; i < _items.size(); ++i) _items[i]->setSelected(i == index);
  if (index == _index && currentBody()) return;
  const bool animate = _index >= 0;
  _index = index;
  for (auto& body : _bodies) {
    if (!body.leaving) _fadeOut(body);
  }
  Body body;
  body.key = index;
  body.widget = _build(index);
  body.widget->setParent(_stack);
  body.widget->setGeometry(_stack->rect());
  _bodies.append(body);
  body.widget->show();
  if (animate) _fadeIn(_bodies.last());
}

QWidget* MainShell::currentBody() const {
  for (auto it = _bodies.rbegin(); it != _bodies.rend(); ++it) {
    if (!it->leaving) return it->widget;
  }
  return nullptr;
}

QList<QWidget*> MainShell::bodies() const {
  QList<QWidget*> out;
  for (const auto& b : _bodies) {
    if (b.widget) out.append(b.widget);
  }
  return out;
}

bool MainShell::isTransitioning() const {
  return std::any_of(_bodies.begin(), _bodies.end(), [](const Body& b) { return b.fade != nullptr; });
}

void MainShell::_fadeIn(Body& body) {
  body.effect = new QGraphicsOpacityEffect;
  body.effect->setOpacity(0);
  body.widget->setGraphicsEffect(body.effect);
  auto* fade = new QVariantAnimation(this);
  body.fade = fade;
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setDuration(kTransitionMs);
  QPointer<QWidget> widget = body.widget;
  QGraphicsOpacityEffect* effect = body.effect;
  const QEasingCurve curve(QEasingCurve::OutCubic);
  connect(fade, &QVariantAnimation::valueChanged, this, [effect, curve, widget](const QVariant& v) {
    if (widget) effect->setOpacity(curve.valueForProgress(v.toReal()));
  });
  connect(fade, &QVariantAnimation::finished, this, [this, widget] { _finishedIn(widget); });
  fade->start();
}

void MainShell::_fadeOut(Body& body) {
  body.leaving = true;
  // A body that was still fading in turns back from where it is.
  qreal from = 1.0;
  if (body.fade) {
    from = body.fade->currentValue().toReal();
    body.fade->disconnect(this);
    body.fade->stop();
    body.fade->deleteLater();
  }
  if (!body.effect) {
    body.effect = new QGraphicsOpacityEffect;
    body.widget->setGraphicsEffect(body.effect);
  }
  auto* fade = new QVariantAnimation(this);
  body.fade = fade;
  fade->setStartValue(from);
  fade->setEndValue(0.0);
  fade->setDuration(std::max(1, int(kTransitionMs * from)));
  QPointer<QWidget> widget = body.widget;
  QGraphicsOpacityEffect* effect = body.effect;
  const QEasingCurve curve(QEasingCurve::InCubic);
  connect(fade, &QVariantAnimation::valueChanged, this, [effect, curve, widget](const QVariant& v) {
    if (widget) effect->setOpacity(curve.valueForProgress(v.toReal()));
  });
  connect(fade, &QVariantAnimation::finished, this, [this, widget] { _finishedOut(widget); });
  effect->setOpacity(curve.valueForProgress(from));
  fade->start();
}

void MainShell::_finishedIn(QWidget* widget) {
  for (auto& b : _bodies) {
    if (b.widget != widget || b.leaving) continue;
    if (b.fade) b.fade->deleteLater();
    b.fade = nullptr;
    // The body runs without an effect once it is fully shown.
    if (b.widget) b.widget->setGraphicsEffect(nullptr);
    b.effect = nullptr;
  }
}

void MainShell::_finishedOut(QWidget* widget) {
  for (auto it = _bodies.begin(); it != _bodies.end(); ++it) {
    if (it->widget != widget || !it->leaving) continue;
    if (it->fade) it->fade->deleteLater();
    delete it->widget.data();
    _bodies.erase(it);
    return;
  }
}

void MainShell::finishTransitions() {
  // Copy: finishing a fade-out removes its entry.
  QList<QVariantAnimation*> running;
  for (const auto& b : _bodies) {
    if (b.fade) running.append(b.fade);
  }
  for (auto* fade : running) {
    fade->setCurrentTime(fade->duration());
  }
}

void MainShell::_layoutBodies() {
  for (const auto& b : _bodies) {
    if (b.widget) b.widget->setGeometry(_stack->rect());
  }
}

bool MainShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _stack && event->type() == QEvent::Resize) {
    _layoutBodies();
  } else if (watched == _scroller->viewport() && event->type() == QEvent::Wheel) {
    // A vertical wheel moves the item row sideways.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint delta = wheel->angleDelta();
    const int steps = (std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y()) / 2;
    QScrollBar* bar = _scroller->horizontalScrollBar();
    bar->setValue(bar->value() - steps);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainShell::paintEvent(QPaintEvent*) {
  const VeskTheme& t = currentTheme();
  QPainter p(this);
  p.fillRect(rect(), t.pageBackground);
  // The top bar: surface colour with a thin line under it.
  const QRect bar = _topBar->geometry();
  p.fillRect(bar, t.appBar.background);
  p.fillRect(QRectF(bar.left(), bar.bottom() + 1 - t.divider.thickness, bar.width(), t.divider.thickness),
             t.divider.color);
}

}  // namespace vesk
