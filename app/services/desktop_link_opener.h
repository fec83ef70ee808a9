#pragma once

#include "app/services/link_opener.h"

namespace vesk {

// Opens web links with the desktop's default browser (QDesktopServices); refuses every other scheme.
class DesktopLinkOpener : public LinkOpener {
 public:
  QCoro::Task<bool> canOpen(QUrl url) override;
  QCoro::Task<bool> open(QUrl url) override;
};

}  // namespace vesk
