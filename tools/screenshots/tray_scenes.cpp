// The tray's pictures for each state (off, connecting, connected, error) at 16, 24, 32 and 64 pixels, on
// the page background of the theme, as they sit on a light or dark task bar.
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/desktop/tray_pictures.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

bool render(const QString& out, const QString& suffix, QSize size) {
  if (size.width() < 1000) return true;
  auto* grid = new QWidget;
  auto* rows = new QVBoxLayout(grid);
  rows->setContentsMargins(24, 24, 24, 24);
  for (const int side : {16, 24, 32, 64}) {
    auto* row = new QHBoxLayout;
    for (const auto picture : {TrayStatus::Picture::idle, TrayStatus::Picture::connecting,
                               TrayStatus::Picture::connected, TrayStatus::Picture::error}) {
      auto* label = new QLabel;
      label->setPixmap(QPixmap::fromImage(TrayPictures::image(picture, side)));
      label->setFixedSize(80, 72);
      label->setAlignment(Qt::AlignCenter);
      row->addWidget(label);
    }
    row->addStretch(1);
    rows->addLayout(row);
  }
  rows->addStretch(1);
  std::unique_ptr<QWidget> w(onPage(grid));
  return save(w.get(), out, QStringLiteral("tray_pictures") + suffix, QSize(400, 340));
}

const bool registered = registerScenes("tray", render);

}  // namespace
}  // namespace vesk::shots
