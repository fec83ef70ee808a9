#pragma once

#include <QUrl>
#include <qcoro/qcorotask.h>

namespace vesk {

// Opens links in the default browser. Only http and https links are ever opened.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;

  virtual QCoro::Task<bool> canOpen(QUrl url) = 0;
  virtual QCoro::Task<bool> open(QUrl url) = 0;

  static bool isWebLink(const QUrl& url);
  // The process-wide opener (the desktop's browser unless replaced).
  static LinkOpener& instance();
  // Replaces the process-wide opener (tests); nullptr restores the desktop one. Not owned.
  static void setInstance(LinkOpener* opener);
};

}  // namespace vesk
