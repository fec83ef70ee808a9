/*
 * Runs engines against real application libraries, whose paths come in as macros, and checks
 * start-up, the first-frame signal, plugin registrars, ownership of the view and the error texts.
 * The test library sends "started" over a channel and reports its first frame only once that call
 * has succeeded. A test that waits for the frame therefore has to install an answering handler and
 * then pump events. An engine accepts a single run, so each test and each failure case builds its
 * own.
 */
#include "engine/engine.h"

#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include <optional>

namespace vesk {
namespace {

// The time limit turns a signal that never comes into a failed assertion instead of a hang. The
// condition is evaluated once more at the end, so the result reflects the state after the last
// round of events.
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(EngineTest, RunsTheApplicationLibraryAndReportsItsFirstFrameOnce) {
  Engine engine;
  EXPECT_NE(engine.messenger(), nullptr);
  // No registrar is handed out before the library runs; the same request succeeds further down.
  EXPECT_EQ(engine.registrarForPlugin("link_opener"), nullptr);

  std::optional<MethodCall> received;
  MethodChannel channel(engine.messenger(), "vesk.test/app");
  channel.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    received = call;
    // This success is what makes the test library report its frame; without it the wait below
    // would run into its time limit.
    result->Success();
  });
  int frames = 0;
  QObject::connect(&engine, &Engine::firstFrameRendered, [&] { ++frames; });

  // The Cyrillic argument shows that text outside ASCII reaches the library's argv intact.
  ASSERT_TRUE(engine.run(QStringLiteral(VESK_TEST_APP_MODULE), {QStringLiteral("--flag"), QStringLiteral("ключ")}))
      << engine.errorString().toStdString();
  EXPECT_TRUE(engine.isRunning());
  EXPECT_EQ(frames, 0);  // reported only from the event loop
  EXPECT_FALSE(engine.hasRenderedFirstFrame());
  ASSERT_NE(engine.view()->findChild<QLabel*>(QStringLiteral("TestAppRoot")), nullptr);

  ASSERT_TRUE(pumpUntil([&] { return frames > 0; }));
  // The library reports its frame twice in a row. One more round of events lets a second signal
  // arrive, if there were one, before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(frames, 1);
  EXPECT_TRUE(engine.hasRenderedFirstFrame());
  ASSERT_TRUE(received);
  EXPECT_EQ(received->methodName(), "started");
  EXPECT_EQ(received->arguments(),
            EncodableValue(EncodableMap{{"arguments", EncodableList{"--flag", "ключ"}},
                                        {"registrar", Engine::kAppRegistrarName}}));

  PluginRegistrar* registrar = engine.registrarForPlugin("link_opener");
  ASSERT_NE(registrar, nullptr);
  // Asking again for the same plugin name returns the same registrar, not a new one.
  EXPECT_EQ(engine.registrarForPlugin("link_opener"), registrar);
  EXPECT_EQ(registrar->pluginName(), "link_opener");
  EXPECT_EQ(registrar->messenger(), engine.messenger());
  EXPECT_EQ(registrar->view(), engine.view());

  EXPECT_FALSE(engine.run(QStringLiteral(VESK_TEST_APP_MODULE)));
  EXPECT_EQ(engine.errorString(), QStringLiteral("The engine has already run"));
}

TEST(EngineTest, KeepsPluginsUntilItIsDestroyed) {
  // Sets the caller's flag when destroyed. It holds a reference, so the flag is declared outside
  // the block in which the engine lives.
  struct Probe : Plugin {
    explicit Probe(bool& destroyed) : destroyed(destroyed) {}
    ~Probe() override { destroyed = true; }
    bool& destroyed;
  };
  bool destroyed = false;
  {
    Engine engine;
    ASSERT_TRUE(engine.run(QStringLiteral(VESK_TEST_APP_MODULE))) << engine.errorString().toStdString();
    engine.registrarForPlugin("probe")->addPlugin(std::make_unique<Probe>(destroyed));
    QCoreApplication::processEvents();
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(EngineTest, ViewDeletedByTheHostFirstIsNotDeletedAgain) {
  // Declared before the engine, so the window is still there when the engine is destroyed.
  QWidget window;
  {
    Engine engine;
    // Reparenting makes the window an owner of the view too, as Qt parents delete their children.
    engine.view()->setParent(&window);
    ASSERT_TRUE(engine.run(QStringLiteral(VESK_TEST_APP_MODULE))) << engine.errorString().toStdString();
    delete engine.view();
    // The engine notices the deletion and its pointer becomes null, so its destructor at the end
    // of this block has no view left to delete.
    EXPECT_EQ(engine.view(), nullptr);
  }
  EXPECT_TRUE(window.findChildren<QWidget*>().isEmpty());
}

TEST(EngineTest, FailuresSayWhatWentWrong) {
  QTemporaryDir dir;
  const QString notALibrary = dir.filePath(QStringLiteral("app.so"));
  QFile file(notALibrary);
  // The file has to exist, so that the run gets past the check for a missing library and fails on
  // loading.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a library");
  file.close();

  struct Case {
    QString path;
    QStringList arguments;
    // Just the start is compared, because the load error goes on with further text after the
    // colon.
    QString expectedStart;
  };
  const Case cases[] = {
      {dir.filePath(QStringLiteral("missing/app.so")), {},
       QStringLiteral("The application library %1 does not exist").arg(dir.filePath(QStringLiteral("missing/app.so")))},
      {notALibrary, {}, QStringLiteral("Cannot load the application library %1: ").arg(notALibrary)},
      {QStringLiteral(VESK_TEST_MODULE_WITHOUT_ENTRY), {},
       QStringLiteral("The application library %1 has no entry point VeskAppMain")
           .arg(QStringLiteral(VESK_TEST_MODULE_WITHOUT_ENTRY))},
      {QStringLiteral(VESK_TEST_APP_MODULE), {QStringLiteral("--fail")},
       QStringLiteral("The application library's entry point VeskAppMain failed with code 3")},
  };
  for (const auto& c : cases) {
    Engine engine;
    EXPECT_FALSE(engine.run(c.path, c.arguments));
    EXPECT_TRUE(engine.errorString().startsWith(c.expectedStart)) << engine.errorString().toStdString();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.registrarForPlugin("link_opener"), nullptr);
  }
}

TEST(EngineTest, ApplicationLibraryLiesInData) {
#ifdef Q_OS_WIN
  EXPECT_EQ(Engine::applicationLibraryPath(QStringLiteral("C:/VeskVPN")), QStringLiteral("C:/VeskVPN/data/app.dll"));
#else
  EXPECT_EQ(Engine::applicationLibraryPath(QStringLiteral("/opt/vesk")), QStringLiteral("/opt/vesk/data/app.so"));
#endif
}

}  // namespace
}  // namespace vesk
