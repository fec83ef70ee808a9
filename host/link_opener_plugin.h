#pragma once

#include "engine/method_channel.h"
#include "engine/plugin.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace vesk {
class PluginRegistrar;
}

namespace vesk::host {

// Opens links in the default browser for the application library. Channel kChannelName, argument the
// link's text: "canOpen" answers whether it would be opened, "open" opens it and answers whether that
// worked. Only http and https links with a host are ever opened; anything else answers false.
class LinkOpenerPlugin : public Plugin {
 public:
  static constexpr const char* kPluginName = "vesk.link_opener";
  static constexpr const char* kChannelName = "vesk/link_opener";
  static constexpr const char* kArgumentErrorCode = "argument_error";

  // Hands the link to the desktop; true when it was handed over.
  using Opener = std::function<bool(const QUrl& url)>;

  // Registers a plug-in with `registrar` (nothing happens for a null registrar). Without an opener the
  // desktop's browser is used, as the signed-in user (OpenInDesktopBrowser).
  static void registerWith(PluginRegistrar* registrar, Opener opener = {});

  LinkOpenerPlugin(BinaryMessenger* messenger, Opener opener);
  ~LinkOpenerPlugin() override;

  static bool isWebLink(const QUrl& url);

 private:
  void handle(const MethodCall& call, std::unique_ptr<MethodResult> result) const;

  MethodChannel channel_;
  Opener opener_;
};

}  // namespace vesk::host
