#pragma once

#include <QList>
#include <QUrl>

#include "app/services/link_opener.h"

namespace vesk::testing {

// Records the addresses a screen asks about and opens, instead of starting a browser.
class RecordingOpener : public LinkOpener {
 public:
  QCoro::Task<bool> canOpen(QUrl url) override {
    asked.append(url);
    co_return openable;
  }
  QCoro::Task<bool> open(QUrl url) override {
    opened.append(url);
    co_return opens;
  }
  bool openable = true;
  bool opens = true;  // what open answers: false when the browser did not start
  QList<QUrl> asked, opened;
};

}  // namespace vesk::testing
