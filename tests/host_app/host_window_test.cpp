// The host window in-process, with the engine tests' stand-in application library: it stays hidden until the
// application's first frame, hands the arguments on unchanged, and offers the link opener on its engine.
#include "host/host_window.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "host/link_opener_plugin.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>

namespace vesk::host {
namespace {

bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

ProjectDescription project(const QString& library, QStringList arguments = {}) {
  ProjectDescription description;
  description.applicationLibraryPath = library;
  description.arguments = std::move(arguments);
  return description;
}

TEST(HostWindowTest, ShowsItselfOnlyWithTheApplicationsFirstFrame) {
  std::vector<QUrl> opened;
  HostWindow window(project(QStringLiteral(VESK_TEST_APP_MODULE), {QStringLiteral("--flag"), QStringLiteral("ключ")}),
                    [&](const QUrl& url) {
                      opened.push_back(url);
                      return true;
                    });
  int painted = 0;
  QObject::connect(&window, &HostWindow::firstFramePainted, [&] { ++painted; });

  ASSERT_TRUE(window.create(QStringLiteral("VeskVPN"), {10, 10}, {1280, 720})) << window.errorString().toStdString();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("VeskVPN"));
  EXPECT_EQ(window.size(), QSize(1280, 720));
  EXPECT_FALSE(window.testAttribute(Qt::WA_QuitOnClose));
  window.setQuitOnClose(true);
  EXPECT_TRUE(window.testAttribute(Qt::WA_QuitOnClose));
  ASSERT_NE(window.engine(), nullptr);
  EXPECT_EQ(window.engine()->view()->parentWidget(), &window);

  // The stand-in reports its first frame only once the host answered its call.
  std::optional<MethodCall> started;
  std::unique_ptr<MethodResult> pending;
  MethodChannel appChannel(window.engine()->messenger(), "vesk.test/app");
  appChannel.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    started = call;
    pending = std::move(result);
  });
  ASSERT_TRUE(pumpUntil([&] { return started.has_value(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(started->arguments().find("arguments")->variant(),
            EncodableValue(EncodableList{"--flag", "ключ"}).variant());

  pending->Success();
  ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
  ASSERT_TRUE(pumpUntil([&] { return painted > 0; }));

  // The link opener answers on the engine's messenger.
  const MethodChannel links(window.engine()->messenger(), LinkOpenerPlugin::kChannelName);
  EXPECT_EQ(testing::runTask(links.invokeMethod("open", EncodableValue("https://t.me/veskvpn"))), EncodableValue(true));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://t.me/veskvpn")));
  QCoreApplication::processEvents();
  EXPECT_EQ(painted, 1);
}

TEST(HostWindowTest, StartedIntoTheTrayItStaysHiddenAfterTheFirstFrameUntilBroughtToFront) {
  HostWindow window(project(QStringLiteral(VESK_TEST_APP_MODULE), {QStringLiteral("--minimized")}));
  window.setStartHidden(true);
  // A second start before the first frame changes nothing.
  window.bringToFront();
  ASSERT_TRUE(window.create(QStringLiteral("VeskVPN"), {10, 10}, {1280, 720})) << window.errorString().toStdString();
  bool rendered = false;
  QObject::connect(window.engine(), &Engine::firstFrameRendered, [&] { rendered = true; });
  std::optional<MethodCall> started;
  MethodChannel appChannel(window.engine()->messenger(), "vesk.test/app");
  appChannel.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    started = call;
    result->Success();
  });
  ASSERT_TRUE(pumpUntil([&] { return rendered; }));
  // The library still gets the argument.
  EXPECT_EQ(started->arguments().find("arguments")->variant(), EncodableValue(EncodableList{"--minimized"}).variant());
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());

  // A later start (or the tray) brings it up; hidden again, it comes back the same way.
  window.bringToFront();
  EXPECT_TRUE(window.isVisible());
  window.hide();
  window.bringToFront();
  EXPECT_TRUE(window.isVisible());
}

TEST(HostWindowTest, FailsToCreateWithoutTheApplicationLibraryAndStaysHidden) {
  HostWindow window(project(QStringLiteral("/nonexistent/data/app.so")));
  EXPECT_FALSE(window.create(QStringLiteral("VeskVPN"), {10, 10}, {1280, 720}));
  EXPECT_TRUE(window.errorString().contains(QStringLiteral("/nonexistent/data/app.so")));
  EXPECT_EQ(window.engine(), nullptr);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace vesk::host
