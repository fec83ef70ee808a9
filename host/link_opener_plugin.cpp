/*
 * Answers an application's calls about web links over a method channel. Registering builds a
 * plug-in whose constructor installs the handler; each call then passes the method name, the
 * argument type and the link check before the opener is reached. A refused link is an ordinary
 * false, a wrong argument type an error.
 */
#include "host/link_opener_plugin.h"

#include "engine/plugin_registrar.h"
#include "host/desktop_browser.h"

namespace vesk::host {

void LinkOpenerPlugin::registerWith(PluginRegistrar* registrar, Opener opener) {
  if (!registrar) return;
  if (!opener) opener = OpenInDesktopBrowser;
  registrar->addPlugin(std::make_unique<LinkOpenerPlugin>(registrar->messenger(), std::move(opener)));
}

LinkOpenerPlugin::LinkOpenerPlugin(BinaryMessenger* messenger, Opener opener)
    : channel_(messenger, kChannelName), opener_(std::move(opener)) {
  channel_.setMethodCallHandler(
      [this](const MethodCall& call, std::unique_ptr<MethodResult> result) { handle(call, std::move(result)); });
}

// The handler holds a bare this pointer, so it is taken off the channel before the object goes.
LinkOpenerPlugin::~LinkOpenerPlugin() { channel_.setMethodCallHandler({}); }

bool LinkOpenerPlugin::isWebLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

void LinkOpenerPlugin::handle(const MethodCall& call, std::unique_ptr<MethodResult> result) const {
  const bool canOpen = call.methodName() == "canOpen";
  if (!canOpen && call.methodName() != "open") {
    result->NotImplemented();
    return;
  }
  const auto* text = call.arguments().getIf<std::string>();
  if (!text) {
    result->Error(kArgumentErrorCode, "The argument must be the link's text");
    return;
  }
  const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  if (!isWebLink(url)) {
    result->Success(false);
    return;
  }
  // canOpen never runs the opener: true means only that the link passed the check.
  result->Success(canOpen ? true : opener_(url));
}

}  // namespace vesk::host
