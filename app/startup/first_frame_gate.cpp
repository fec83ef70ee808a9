#include "app/startup/first_frame_gate.h"

#include <qcoro/qcorosignal.h>

#include "app/vesk_vpn_app.h"

namespace vesk {

FirstFrameGate& FirstFrameGate::instance() {
  static FirstFrameGate gate;
  return gate;
}

FirstFrameGate::FirstFrameGate() {
  limit_.setSingleShot(true);
  connect(&limit_, &QTimer::timeout, this, &FirstFrameGate::release);
}

void FirstFrameGate::hold(std::chrono::milliseconds longest) {
  open_ = false;
  limit_.start(longest);
}

void FirstFrameGate::release() {
  if (open_) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (open_) return;
        open_ = true;
        limit_.stop();
        emit opened();
      },
      Qt::QueuedConnection);
}

void FirstFrameGate::releaseAfterFirstFrameOf(VeskVpnApp* root) {
  connect(root, &VeskVpnApp::firstFrameShown, this, &FirstFrameGate::release);
  connect(root, &VeskVpnApp::firstFramePainted, this, [this, root] {
    QMetaObject::invokeMethod(
        root,
        [this, root] {
          if (!root->window()->isVisible()) release();
        },
        Qt::QueuedConnection);
  });
}

QCoro::Task<void> FirstFrameGate::passed() {
  FirstFrameGate& gate = instance();
  if (!gate.open_) co_await qCoro(&gate, &FirstFrameGate::opened);
}

}  // namespace vesk
