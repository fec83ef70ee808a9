#pragma once

#include "engine/vesk_app_context.h"

#include <QByteArray>
#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>


namespace vesk {

class BinaryMessenger;
class PluginRegistrar;
class QueuedMessenger;

// The engine the host creates: it owns the messenger and the view, loads the application library,
// calls its entry point (see vesk_app_context.h) and reports the application's first frame.
// Lives on the window thread. The library stays loaded for the rest of the process.
class Engine : public QObject {
  Q_OBJECT

 public:
  // Name of the registrar handed to the application library for its own platform implementations.
  static constexpr const char* kAppRegistrarName = "vesk.app";

  explicit Engine(QObject* parent = nullptr);
  ~Engine() override;

  // `programDir`/data/app.so (app.dll on Windows).
  static QString applicationLibraryPath(const QString& programDir);

  // Loads the library at `libraryPath`, resolves VeskAppMain and calls it with `arguments`. On failure
  // returns false and errorString() says why. An engine runs at most once.
  bool run(const QString& libraryPath, const QStringList& arguments = {});
  bool isRunning() const { return running_; }
  const QString& errorString() const { return error_; }

  // Exists from construction, so channels may be registered before or after run().
  BinaryMessenger* messenger() const;
  // The registrar for a plug-in of that name (the same one each time); nullptr while the engine is not running.
  PluginRegistrar* registrarForPlugin(const std::string& pluginName);
  // The widget the application builds into; the host places it in its window. Destroyed with the engine
  // (before the messenger) unless the host deleted it first.
  QWidget* view() const { return view_; }

  bool hasRenderedFirstFrame() const { return firstFrameRendered_; }

 signals:
  // Once, after the application reported its first frame; always queued, never inside run().
  void firstFrameRendered();

 private:
  static void reportFirstFrame(const VeskAppContext* context);
  PluginRegistrar* registrar(const std::string& pluginName);
  void fail(const QString& message);

  std::unique_ptr<QueuedMessenger> messenger_;
  QPointer<QWidget> view_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
  QLibrary library_;
  std::vector<QByteArray> arguments_;
  std::vector<const char*> argv_;
  VeskAppContext context_{};
  bool started_ = false;
  bool running_ = false;
  bool firstFrameRendered_ = false;
  QString error_;
};

}  // namespace vesk
