// veskvpn_app: starts the window with the application library's view and runs the event loop until the
// window is closed. See first_frame_probe.h for the two start-up measurement variables.
#include "engine/engine.h"
#include "host/exit_teardown.h"
#include "host/first_frame_probe.h"
#include "host/host_window.h"
#include "host/project_description.h"
#include "host/qt_arguments.h"
#include "host/qt_search_paths.h"
#include "host/single_instance.h"
#include "host/start_minimized.h"

#include <QApplication>
#include <QStringDecoder>
#include <QSystemTrayIcon>

#include <cstdio>
#include <vector>

#ifdef Q_OS_WIN
#include "host/controller/core_processes.h"
#include "host/controller/journal_file.h"
#include "host/controller/protected_folder.h"
#include "host/controller/vpn_channel.h"
#include "host/platform_win32.h"
#elif defined(Q_OS_LINUX)
#include "host/linux/process_proxy_controller.h"
#include "host/linux/proxy_controller.h"
#endif

namespace {

constexpr char kProgramName[] = "veskvpn_app";
const QString kWindowTitle = QStringLiteral("VeskVPN");
constexpr QPoint kWindowOrigin(10, 10);
constexpr QSize kWindowSize(1280, 720);

// The arguments after the program name as text; one that is not valid UTF-8 becomes empty.
QStringList entryPointArguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  QStringList arguments;
#ifdef Q_OS_WIN
  for (const std::string& argument : vesk::host::CommandLineArgumentsUtf8())
    arguments << QString::fromStdString(argument);
#else
  for (int i = 1; i < argc; ++i) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString argument = decoder(QByteArray(argv[i]));
    arguments << (decoder.hasError() ? QString() : argument);
  }
#endif
  return arguments;
}

// Standard error carries UTF-8 on every platform (the Windows console is switched to it at start-up).
void printFailure(const QString& message) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, message.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
  // Before any DLL is loaded by name: the host may run as administrator.
  vesk::host::LimitDllSearchToSystemAndProgram();
#endif
  vesk::host::FirstFrameProbe::start();
#ifdef Q_OS_WIN
  vesk::host::AttachOrOpenConsole();
  const bool comInitialized = vesk::host::InitializeComApartment();
#endif
  // Read before QApplication takes its own options out of argv: the library gets them unchanged.
  QStringList arguments = entryPointArguments(argc, argv);
#ifdef NDEBUG
  vesk::host::DropQtSearchPathsFromEnvironment();
#endif
  // A release build gives Qt the program name alone (see qt_arguments.h); both must outlive the application.
  std::vector<char*> qtArgv = vesk::host::QApplicationArguments(argc, argv);
  int qtArgc = int(qtArgv.size()) - 1;
  QApplication application(qtArgc, qtArgv.data());
  // One copy per user session: a later start brings this window to the front and ends with 0 (started as
  // administrator, it takes the place of a copy without those rights). It must not replay the journal below
  // while the running copy's tunnel may still use it.
  vesk::host::SingleInstance singleInstance;

  int exitCode = 0;
  if (singleInstance.claim()) {
#ifdef Q_OS_WIN
    // What an earlier run changed and could not undo (it crashed, was killed, or the power went) is
    // undone before anything else touches the network.
    vesk::controller::SystemApi& api = vesk::controller::ProcessSystemApi();
    for (const std::string& line :
         vesk::controller::ReplayJournal(api, vesk::controller::InProcessControllerFolder(api), vesk::controller::BinDir(api))) {
      std::fprintf(stderr, "%s: %s\n", kProgramName, line.c_str());
    }
#elif defined(Q_OS_LINUX)
    // The desktop's proxy setting that an earlier run pointed at its core and could not put back.
    vesk::linux_host::ProcessProxyController().replayDesktopProxyJournal();
#endif
    const bool startHidden = vesk::host::StartsMinimized(arguments, QSystemTrayIcon::isSystemTrayAvailable());
    vesk::host::HostWindow window(vesk::host::ProjectDescription::fromProgramDirectory(
        QCoreApplication::applicationDirPath(), std::move(arguments)));
    window.setStartHidden(startHidden);
    if (!window.create(kWindowTitle, kWindowOrigin, kWindowSize)) {
      printFailure(QStringLiteral("cannot create the window: %1").arg(window.errorString()));
      exitCode = 1;
    } else {
      QObject::connect(&window, &vesk::host::HostWindow::firstFramePainted, &window,
                       [] { vesk::host::FirstFrameProbe::firstFramePainted(QString::fromLatin1(kProgramName)); });
      QObject::connect(&singleInstance, &vesk::host::SingleInstance::activationRequested, &window,
                       &vesk::host::HostWindow::bringToFront);
      // Closing the window or Windows ending the session tears the tunnel down before the host ends.
      vesk::host::ExitTeardown exitTeardown;
      QObject::connect(&window, &vesk::host::HostWindow::sessionEnding, &exitTeardown,
                       &vesk::host::ExitTeardown::run);
      // A start as administrator took this copy's place: it ends as a closed window ends it (the event
      // loop ends, the teardown runs), also when the window is hidden to the tray, and the lock goes with it.
      QObject::connect(&singleInstance, &vesk::host::SingleInstance::yieldRequested, &application,
                       &QCoreApplication::quit, Qt::QueuedConnection);
      window.setQuitOnClose(true);
      QApplication::exec();
    }
  }
#ifdef Q_OS_WIN
  if (comInitialized) vesk::host::UninitializeComApartment();
#endif
  return exitCode;
}
