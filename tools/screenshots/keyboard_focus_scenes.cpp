// Keyboard focus: every kind of control with its focus ring on one page, the sign-in page with the focus on
// its main button, and the settings tab with the focus on a switch row, also with the application font at 150%.
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>

#include "app/screens/disconnect_button.h"
#include "app/screens/login_screen.h"
#include "app/screens/main_shell.h"
#include "app/screens/plan_tile.h"
#include "app/screens/settings_screen.h"
#include "app/screens/settings_tile.h"
#include "app/services/api_service.h"
#include "app/services/secret_store_file.h"
#include "app/services/storage_service.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/top_nav_item.h"
#include "app/widgets/vesk_button.h"
#include "app/widgets/vesk_button_label.h"
#include "app/widgets/vesk_fonts.h"
#include "app/widgets/vesk_gradient_button.h"
#include "app/widgets/vesk_icon_button.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_surface.h"
#include "app/widgets/vesk_text_field.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

constexpr char16_t kArrowBack = 0xe5c4;
constexpr char16_t kAutorenew = 0xe863;

// Shows `w` in an active window and gives `target` the focus as Tab would.
void focusByTab(QWidget* w, QWidget* target, QSize size) {
  w->resize(size);
  w->show();
  QApplication::setActiveWindow(w);
  settle();
  target->setFocus(Qt::TabFocusReason);
  settle();
}

// The controls on a card, each drawn with keyboard focus: one window holds one focus at a time, so each
// control is focused and painted in turn over the picture of the whole page.
bool saveControls(const QString& out, const QString& name, QSize size) {
  auto* column = new QWidget;
  auto* col = new QVBoxLayout(column);
  col->setSpacing(14);
  QList<QWidget*> controls;
  auto add = [&](QWidget* control, Qt::Alignment align = {}) {
    col->addWidget(control, 0, align);
    controls << control;
  };
  auto* buttons = new QHBoxLayout;
  for (auto kind : {VeskButton::Kind::filled, VeskButton::Kind::outlined, VeskButton::Kind::text}) {
    auto* b = new VeskButton(kind, kind == VeskButton::Kind::filled ? QStringLiteral("Я оплатил") : QStringLiteral("Журнал"),
                             kind == VeskButton::Kind::outlined ? VeskIcons::description : char16_t(0));
    buttons->addWidget(b);
    controls << b;
  }
  auto* back = new VeskIconButton(kArrowBack, {});
  back->setColor(currentTheme().appBar.foreground);
  buttons->addWidget(back);
  controls << back;
  auto* nav = new TopNavItem(VeskIcons::settings, QStringLiteral("Настройки"), true, {});
  buttons->addWidget(nav);
  controls << nav;
  buttons->addStretch(1);
  col->addLayout(buttons);
  add(new VeskGradientButton({}, new VeskButtonLabel(QStringLiteral("Войти")), 52));
  add(new DisconnectButton(QStringLiteral("Отключиться"), 46));
  add(new VeskSegmentedSelector({{QStringLiteral("Авто"), VeskIcons::brightnessAuto},
                                 {QStringLiteral("Свет"), VeskIcons::lightMode},
                                 {QStringLiteral("Тёмн."), VeskIcons::darkMode}},
                                1));
  add(new SettingsTile(kAutorenew, QStringLiteral("Переподключаться автоматически"),
                       QStringLiteral("До трёх попыток, если соединение прервётся"), [] {},
                       SettingsTileTrailing::toggle(true)));
  add(new PlanTile(QStringLiteral("30 дней"), QStringLiteral("299 ₽ · 3.5 USDT"), true));
  auto* field = new VeskTextField(QStringLiteral("Email"));
  add(field);
  col->addStretch(1);

  auto* card = new VeskSurface(column, QMargins(20, 20, 20, 20));
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(card);
  std::unique_ptr<QWidget> page(onPage(holder));
  focusByTab(page.get(), controls.first(), size);

  QImage picture = page->grab().toImage();
  QPainter painter(&picture);
  for (QWidget* control : controls) {
    QWidget* target = control == field ? static_cast<QWidget*>(field->lineEdit()) : control;
    target->setFocus(Qt::TabFocusReason);
    // The field's label floats up when it takes the focus.
    settle(control == field ? 250 : 10);
    const QRect area(control->mapTo(page.get(), QPoint(0, 0)), control->size());
    painter.drawImage(area.topLeft(), page->grab(area).toImage());
  }
  painter.end();
  const QString path = QDir(out).filePath(name + QStringLiteral(".png"));
  const bool ok = picture.save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

bool saveLogin(const QString& out, const QString& name, QSize size) {
  auto w = pushed<LoginScreen>(new LoginScreen({}), [](LoginScreen* s) {
    fill(s, "loginEmail", QStringLiteral("user@example.com"));
    fill(s, "loginPassword", QStringLiteral("password"));
  });
  focusByTab(w.get(), w->findChild<QWidget*>(QStringLiteral("loginSubmit")), size);
  return save(w.get(), out, name, size);
}

// The application font at `scale` times its size while it lives.
class LargerFont {
 public:
  explicit LargerFont(qreal scale) : _before(QApplication::font()) {
    QFont font = _before;
    font.setPointSizeF(_before.pointSizeF() * scale);
    QApplication::setFont(font);
  }
  ~LargerFont() { QApplication::setFont(_before); }

 private:
  QFont _before;
};

bool saveSettings(const QString& out, const QString& name, QSize size) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("settings.ini"));
  QSettings(file, QSettings::IniFormat).setValue(QLatin1String(StorageService::kUserIdKey), QStringLiteral("6650f1c2a9b3e40012ab34cd"));
  auto store = std::make_shared<StorageService>(file, std::make_shared<SecretStoreFile>(dir.filePath(QStringLiteral("s"))));
  MainShell::Inputs in;
  in.selectedIndex = 2;
  in.homeTab = [] { return new QWidget; };
  in.settingsTab = [store] {
    SettingsScreen::Inputs inputs;
    // No backend is ever asked.
    inputs.api = std::make_shared<ApiService>(QStringLiteral("http://127.0.0.1:9"));
    return new SettingsScreen(std::move(inputs), store);
  };
  std::unique_ptr<QWidget> w(new MainShell(in));
  w->resize(size);
  w->show();
  settle();
  auto* screen = w->findChild<SettingsScreen*>();
  auto* row = screen ? screen->findChild<QWidget*>(QStringLiteral("settingsAutoReconnect")) : nullptr;
  if (!row) return false;
  if (auto* area = screen->findChild<QScrollArea*>()) area->ensureWidgetVisible(row, 0, 160);
  focusByTab(w.get(), row, size);
  return save(w.get(), out, name, size);
}

bool render(const QString& out, const QString& suffix, QSize size) {
  bool ok = saveControls(out, QStringLiteral("focus_controls") + suffix, size);
  ok &= saveLogin(out, QStringLiteral("focus_login") + suffix, size);
  ok &= saveSettings(out, QStringLiteral("focus_settings") + suffix, size);
  {
    LargerFont larger(1.5);
    ok &= saveSettings(out, QStringLiteral("focus_settings_text150") + suffix, size);
  }
  return ok;
}

const bool registered = registerScenes("focus", render);

}  // namespace
}  // namespace vesk::shots
