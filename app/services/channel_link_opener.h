#pragma once

#include "app/services/link_opener.h"
#include "engine/method_channel.h"

namespace vesk {

class BinaryMessenger;

// Opens links through the host's link-opener plug-in (channel kChannelName, argument the link's text,
// methods "canOpen" and "open", answers a boolean). Non-web links never leave the library; a missing or
// failing plug-in answers false.
class ChannelLinkOpener : public LinkOpener {
 public:
  static constexpr const char* kChannelName = "vesk/link_opener";

  explicit ChannelLinkOpener(BinaryMessenger* messenger);

  QCoro::Task<bool> canOpen(QUrl url) override;
  QCoro::Task<bool> open(QUrl url) override;

 private:
  QCoro::Task<bool> ask(std::string method, QUrl url);

  MethodChannel _channel;
};

}  // namespace vesk
