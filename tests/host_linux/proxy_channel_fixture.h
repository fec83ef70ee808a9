#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/encodable_value.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/method_reply.h"
#include "host/linux/proxy_controller.h"
#include "tests/host_linux/fake_desktop_proxy.h"

namespace vesk::testing {

// A proxy-mode controller behind the real channel on an engine's messenger, a fake desktop setting, and a
// private folder for documents and stand-in cores.
class ProxyChannelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the controller (again) with the options as they are now.
  void makeController();
  linux_host::ProxyController& controller() { return *controller_; }

  // The answer of one call, with the event loop running until it comes.
  EncodableValue invoke(const std::string& method, EncodableValue arguments = EncodableValue());
  // Sends a call and returns at once; `reply` is filled when the answer comes.
  void send(const std::string& method, EncodableValue arguments, std::shared_ptr<std::optional<MethodReply>> reply);
  // Runs the event loop until `condition` holds; false if it still does not after `limit`.
  static bool runUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15));

  // A file in the private folder, owner-only, with `text`.
  QString writeFile(const QString& name, const QByteArray& text, bool executable = false);
  // A stand-in core named `name` (its kind is told by `versionLine`), whose run is the shell `body`
  // ("$2" is the document for v2ray). Made the one core found, through VESK_PROXY_CORE.
  QString useScriptCore(const QString& name, const QByteArray& versionLine, const QByteArray& body);
  // The proxy-mode start arguments for `kind` with the document at `configPath`.
  EncodableMap proxyStart(const QString& configPath, const std::string& kind, int httpPort, int socksPort,
                          int statsPort = 0, const std::string& secret = {}) const;

  // Whether any process still runs with `needle` in its command line (a document path names a core's run).
  static bool processRunsWith(const QString& needle);
  // A loopback port that was free a moment ago.
  static int freePort();

  QTemporaryDir folder_;
  linux_host::ProxyControllerOptions options_;
  std::shared_ptr<FakeDesktopProxy::Record> desktop_ = std::make_shared<FakeDesktopProxy::Record>();
  Engine engine_;
  MethodChannel app_{engine_.messenger(), "vev.evizuze.rir/vpn"};

 private:
  std::unique_ptr<MethodChannel> host_;
  std::unique_ptr<linux_host::ProxyController> controller_;
};

// The value under `key` of a map answer, null when absent.
EncodableValue At(const EncodableValue& map, const std::string& key);

}  // namespace vesk::testing
