#include "tools/screenshots/shot.h"

#include <QDir>
#include <QEventLoop>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <map>

#include "app/screens/main_shell.h"
#include "app/widgets/theme_controller.h"
#include "app/widgets/vesk_text_field.h"

namespace vesk::shots {

namespace {
class Page : public QWidget {
 public:
  explicit Page(QWidget* child) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
    setAutoFillBackground(true);
    onThemeChanged(this, [this] { repaintBackground(); });
    repaintBackground();
  }

 private:
  void repaintBackground() {
    QPalette p = palette();
    p.setColor(QPalette::Window, currentTheme().pageBackground);
    setPalette(p);
  }
};

std::map<QString, Scenes>& registry() {
  static std::map<QString, Scenes> scenes;
  return scenes;
}
}  // namespace

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QWidget* onPage(QWidget* child) { return new Page(child); }

void fill(QWidget* screen, const char* field, const QString& text) {
  if (auto* f = screen->findChild<VeskTextField*>(QLatin1String(field))) f->setText(text);
}

bool save(QWidget* w, const QString& dir, const QString& name, QSize size, bool fitHeight) {
  w->resize(size);
  w->show();
  settle();
  if (fitHeight && w->layout()) {
    const int h = std::max(size.height(), w->layout()->totalHeightForWidth(size.width()));
    w->resize(size.width(), std::max(h, w->sizeHint().height()));
    settle();
  }
  if (auto* s = w->findChild<MainShell*>()) s->finishTransitions();
  if (auto* s = qobject_cast<MainShell*>(w)) s->finishTransitions();
  settle();
  const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

bool registerScenes(const char* name, Scenes scenes) {
  registry()[QString::fromLatin1(name)] = std::move(scenes);
  return true;
}

std::vector<std::pair<QString, Scenes>> registeredScenes() {
  return {registry().begin(), registry().end()};
}

}  // namespace vesk::shots
