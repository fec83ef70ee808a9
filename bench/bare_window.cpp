// The start-up baseline for bench/startup: a bare Qt Widgets window of the host's size with one label,
// reporting its first painted frame the way veskvpn_app does (host/first_frame_probe.h).
#include "host/first_frame_probe.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class BareWindow : public QWidget {
 public:
  BareWindow() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("VeskVPN"), this), 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (painted_) return;
    painted_ = true;
    QTimer::singleShot(0, this, [] { vesk::host::FirstFrameProbe::firstFramePainted(QStringLiteral("bare_window")); });
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  vesk::host::FirstFrameProbe::start();
  QApplication application(argc, argv);
  BareWindow window;
  window.setWindowTitle(QStringLiteral("VeskVPN"));
  window.move(10, 10);
  window.resize(1280, 720);
  window.show();
  return QApplication::exec();
}
