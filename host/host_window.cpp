#include "host/host_window.h"

#include "engine/engine.h"
#include "host/link_opener_plugin.h"
#include "host/vpn_channel_registration.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include "host/platform_win32.h"
#endif

namespace vesk::host {

#ifdef Q_OS_WIN
namespace {
// The program's icon in host/veskvpn_app.rc.
constexpr int kWindowIconResource = 101;
}  // namespace
#endif

HostWindow::HostWindow(ProjectDescription project, LinkOpener linkOpener)
    : project_(std::move(project)), linkOpener_(std::move(linkOpener)) {
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

HostWindow::~HostWindow() { releaseContent(); }

void HostWindow::setQuitOnClose(bool quitOnClose) { setAttribute(Qt::WA_QuitOnClose, quitOnClose); }

bool HostWindow::create(const QString& title, QPoint origin, QSize size) {
  releaseContent();
  error_.clear();
  setWindowTitle(title);
  // Qt places the frame at the origin and gives the client area the size, both scaled for the monitor.
  move(origin);
  resize(size);
  applyTitleBarTheme();
  return createContent();
}

bool HostWindow::createContent() {
  engine_ = std::make_unique<Engine>();
  QWidget* view = engine_->view();
  if (!view) {
    error_ = QStringLiteral("The engine has no view");
    releaseContent();
    return false;
  }
  if (!engine_->run(project_.applicationLibraryPath, project_.arguments)) {
    error_ = engine_->errorString();
    releaseContent();
    return false;
  }

  LinkOpenerPlugin::registerWith(engine_->registrarForPlugin(LinkOpenerPlugin::kPluginName), linkOpener_);
  RegisterVpnChannel(engine_.get());

  layout()->addWidget(view);
  view->installEventFilter(this);
  view->setFocus();
  // The window first appears with the application's first frame, unless it starts in the tray.
  connect(engine_.get(), &Engine::firstFrameRendered, this, [this] {
    contentRendered_ = true;
    if (!startHidden_) showNormal();
  });
  forceRedraw();
  return true;
}

void HostWindow::releaseContent() {
  if (!engine_) return;
  if (QWidget* view = engine_->view()) view->removeEventFilter(this);
  engine_.reset();
}

void HostWindow::bringToFront() {
  // Before its first frame the window is not shown yet; it comes up in front by itself.
  if (!contentRendered_) return;
  if (!isVisible() || isMinimized()) showNormal();
  raise();
  activateWindow();
}

void HostWindow::forceRedraw() {
  // A hidden window paints nothing by itself: lay the view out at its final size and render one pixel of
  // it offscreen, so that an application that reports its first frame from painting gets to do so. One
  // pixel: the whole view would be painted twice before the window appears, into an image as large as
  // the window.
  layout()->activate();
  engine_->view()->grab(QRect(0, 0, 1, 1));
}

void HostWindow::applyTitleBarTheme() {
#ifdef Q_OS_WIN
  void* hwnd = reinterpret_cast<void*>(winId());
  ApplyWindowIcon(hwnd, kWindowIconResource);
  ApplyTitleBarTheme(hwnd);
#endif
}

bool HostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
#ifdef Q_OS_WIN
  if (eventType == "windows_generic_MSG" && IsColorizationChangeMessage(message)) applyTitleBarTheme();
  if (eventType == "windows_generic_MSG" && IsSessionEndingMessage(message)) emit sessionEnding();
#endif
  return QWidget::nativeEvent(eventType, message, result);
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!firstFramePainted_ && event->type() == QEvent::Paint && engine_ && watched == engine_->view() &&
      isVisible()) {
    firstFramePainted_ = true;
    // Reported once the paint has been flushed to the screen.
    QTimer::singleShot(0, this, &HostWindow::firstFramePainted);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vesk::host
