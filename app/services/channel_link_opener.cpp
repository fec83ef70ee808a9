#include "app/services/channel_link_opener.h"

#include <exception>

namespace vesk {

ChannelLinkOpener::ChannelLinkOpener(BinaryMessenger* messenger) : _channel(messenger, kChannelName) {}

QCoro::Task<bool> ChannelLinkOpener::canOpen(QUrl url) { return ask("canOpen", std::move(url)); }

QCoro::Task<bool> ChannelLinkOpener::open(QUrl url) { return ask("open", std::move(url)); }

QCoro::Task<bool> ChannelLinkOpener::ask(std::string method, QUrl url) {
  if (!isWebLink(url)) co_return false;
  try {
    const EncodableValue answer =
        co_await _channel.invokeMethod(std::move(method), url.toString(QUrl::FullyEncoded).toStdString());
    const bool* opened = answer.getIf<bool>();
    co_return opened && *opened;
  } catch (const std::exception&) {
    // An error answer, no plug-in, or an answer that does not decode: nothing was opened.
  }
  co_return false;
}

}  // namespace vesk
