/*
 * Starts an application from a shared library and lends it a messenger, a registrar and a widget
 * to build into. run() checks the path, loads the library, resolves the entry point, fills the
 * context and calls the entry point with it; a failure on the way goes through fail(), which keeps
 * the text for errorString(). The context points into the engine and its members, so it must not
 * be used after the engine is gone. The first-frame report comes back through a static function,
 * which finds its engine in the context and finishes on the event loop.
 */
#include "engine/engine.h"

#include "engine/plugin_registrar.h"
#include "engine/queued_messenger.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk {

Engine::Engine(QObject* parent)
    : QObject(parent), messenger_(std::make_unique<QueuedMessenger>()), view_(new QWidget) {
  view_->setObjectName(QStringLiteral("VeskEngineView"));
  auto* layout = new QVBoxLayout(view_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

// view_ is a QPointer, so it reads null if the host has already deleted the widget, and the delete
// then does nothing.
Engine::~Engine() {
  // The application's widgets go first, while the messenger they may still call exists.
  delete view_.data();
  // Registrars own the plug-ins and hold a raw messenger pointer, so they go before the messenger.
  registrars_.clear();
  messenger_.reset();
}

QString Engine::applicationLibraryPath(const QString& programDir) {
#ifdef Q_OS_WIN
  return programDir + QStringLiteral("/data/app.dll");
#else
  return programDir + QStringLiteral("/data/app.so");
#endif
}

BinaryMessenger* Engine::messenger() const { return messenger_.get(); }

PluginRegistrar* Engine::registrarForPlugin(const std::string& pluginName) {
  return running_ ? registrar(pluginName) : nullptr;
}

// run() calls this directly because running_ is still false at that point and registrarForPlugin()
// would return nullptr.
PluginRegistrar* Engine::registrar(const std::string& pluginName) {
  auto& registrar = registrars_[pluginName];
  if (!registrar) registrar = std::make_unique<PluginRegistrar>(pluginName, messenger_.get(), view_.data());
  return registrar.get();
}

void Engine::fail(const QString& message) {
  error_ = message;
  running_ = false;
}

bool Engine::run(const QString& libraryPath, const QStringList& arguments) {
  if (started_) {
    fail(QStringLiteral("The engine has already run"));
    return false;
  }
  // Set before the checks below, so a failed attempt uses up the engine too.
  started_ = true;

  if (!QFileInfo(libraryPath).isFile()) {
    fail(QStringLiteral("The application library %1 does not exist").arg(libraryPath));
    return false;
  }
  library_.setFileName(libraryPath);
  if (!library_.load()) {
    fail(QStringLiteral("Cannot load the application library %1: %2").arg(libraryPath, library_.errorString()));
    return false;
  }
  auto entry = reinterpret_cast<VeskAppMainFunction>(library_.resolve(kVeskAppEntryPoint));
  if (!entry) {
    fail(QStringLiteral("The application library %1 has no entry point %2")
             .arg(libraryPath, QString::fromLatin1(kVeskAppEntryPoint)));
    return false;
  }

  // arguments_ owns the UTF-8 bytes that argv_ points into, so neither may change once the context
  // is filled.
  for (const QString& argument : arguments) arguments_.push_back(argument.toUtf8());
  for (const QByteArray& argument : arguments_) argv_.push_back(argument.constData());
  // Two arguments give argc 2 and three argv entries, the last one null.
  argv_.push_back(nullptr);

  context_.abiVersion = kVeskAppAbiVersion;
  context_.messenger = messenger_.get();
  context_.registrar = registrar(kAppRegistrarName);
  context_.parent = view_.data();
  context_.argc = static_cast<int>(arguments_.size());
  context_.argv = argv_.data();
  context_.reportFirstFrame = &Engine::reportFirstFrame;
  context_.engine = this;

  const int code = entry(&context_);
  if (code != 0) {
    fail(QStringLiteral("The application library's entry point %1 failed with code %2")
             .arg(QString::fromLatin1(kVeskAppEntryPoint))
             .arg(code));
    return false;
  }
  running_ = true;
  return true;
}

void Engine::reportFirstFrame(const VeskAppContext* context) {
  if (!context || !context->engine) return;
  auto* engine = static_cast<Engine*>(context->engine);
  // Queued: the host connects to the signal after run() returns, and the call may come from inside it.
  QMetaObject::invokeMethod(
      engine,
      [engine] {
        // Tested when the queued call runs, not when the frame is reported, so a report from a run
        // that failed is dropped, as is a repeated one. With the engine as context object, Qt
        // discards the call if the engine is destroyed first.
        if (!engine->running_ || engine->firstFrameRendered_) return;
        engine->firstFrameRendered_ = true;
        emit engine->firstFrameRendered();
      },
      Qt::QueuedConnection);
}

}  // namespace vesk
