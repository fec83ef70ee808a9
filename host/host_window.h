#pragma once

#include "host/project_description.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace vesk {
class Engine;
}

namespace vesk::host {

// The top-level window: it runs the engine with the application library, places the engine's view as
// its only content, and stays hidden until the application has rendered its first frame.
class HostWindow : public QWidget {
  Q_OBJECT

 public:
  // Hands the link opener to the plug-in (tests); empty means the desktop's browser.
  using LinkOpener = std::function<bool(const QUrl&)>;

  explicit HostWindow(ProjectDescription project, LinkOpener linkOpener = {});
  ~HostWindow() override;

  // Sets title, origin and size (logical pixels; Qt applies the monitor's scale), applies the title-bar
  // theme and creates the content. False, with errorString() saying what failed, when the engine, its
  // view or the application library cannot be started; the window then stays hidden.
  bool create(const QString& title, QPoint origin, QSize size);
  const QString& errorString() const { return error_; }

  // Closing the window then ends the event loop (off by default).
  void setQuitOnClose(bool quitOnClose);
  // The window stays hidden after the first frame (started into the tray); off by default.
  void setStartHidden(bool startHidden) { startHidden_ = startHidden; }

  Engine* engine() const { return engine_.get(); }

  // Shows the window in front of the others (a later start of the program asked for it), also when it
  // started hidden or was hidden to the tray.
  void bringToFront();

 signals:
  // The window has painted its first frame on screen.
  void firstFramePainted();
  // Windows is ending the session; connected receivers run before the window answers.
  void sessionEnding();

 protected:
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool createContent();
  void releaseContent();
  void applyTitleBarTheme();
  void forceRedraw();

  ProjectDescription project_;
  LinkOpener linkOpener_;
  std::unique_ptr<Engine> engine_;
  QString error_;
  bool firstFramePainted_ = false;
  bool startHidden_ = false;
  bool contentRendered_ = false;
};

}  // namespace vesk::host
