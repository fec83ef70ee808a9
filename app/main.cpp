// Entry point of the application library; the engine resolves VeskAppMain after loading data/app.so.
#include <QCoreApplication>
#include <QLayout>
#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "app/desktop/desktop_companion.h"
#include "app/foundation/language_choice.h"
#include "app/services/channel_link_opener.h"
#include "app/services/diagnostic_log.h"
#include "app/services/link_opener.h"
#include "app/services/storage_service.h"
#include "app/services/vpn_service.h"
#include "app/startup/api_url_argument.h"
#include "app/startup/first_frame_gate.h"
#include "app/startup/platform_registrant.h"
#include "app/theme/theme_mode.h"
#include "app/vesk_vpn_app.h"
#include "engine/vesk_app_context.h"

namespace vesk {
namespace {

// The platform implementations the screens rely on, installed before the root runs.
std::vector<PlatformRegistration> platformRegistrations(const VeskAppContext& context) {
  return {
      {"package_info",
       [] {
         // Names the per-user settings store and gives the settings screen its version.
         QCoreApplication::setOrganizationName(QStringLiteral("VeskVPN"));
         QCoreApplication::setApplicationName(QStringLiteral("VeskVPN"));
         QCoreApplication::setApplicationVersion(QStringLiteral(VESK_APP_VERSION));
       }},
      {"key_value_store",
       [] {
         // The plain half of the local store; its first use must not be the first sign of a broken one.
         const QSettings settings;
         if (settings.status() != QSettings::NoError)
           throw std::runtime_error("the settings store " + settings.fileName().toStdString() + " cannot be read");
       }},
      {"ui_language",
       [] {
         // Before the first screen is built: the screens take their texts as they are made.
         const UiLanguage language = resolveUiLanguage(LanguagePreference().choice());
         if (!installUiLanguage(language))
           DiagnosticLog::add(QStringLiteral("app.start: the English translation could not be loaded"));
       }},
      {"vpn_channel",
       [messenger = context.messenger] {
         // The tunnel channel that the host program's controller answers.
         VpnService::setMessenger(messenger);
       }},
      {"link_opener",
       [messenger = context.messenger] {
         // Lives for the rest of the process, like the library.
         static ChannelLinkOpener opener(messenger);
         LinkOpener::setInstance(&opener);
       }},
  };
}

QCoro::Task<void> saveThemeMode(ThemeMode mode) { co_await StorageService().saveThemeMode(mode); }

// What waits behind the gate comes after the window's first frame, at the latest this long after the start.
constexpr std::chrono::seconds kLongestGateHold{3};

constexpr char kApiUrlIgnoredLine[] =
    "app.start: --api-url ignored: this build talks only to the backend it was built for";

QCoro::Task<void> runApp(const VeskAppContext* context) {
  FirstFrameGate::instance().hold(kLongestGateHold);
  ThemeMode mode = ThemeMode::system;
  try {
    mode = co_await StorageService().loadThemeMode();
  } catch (const std::exception& error) {
    // An unreadable store starts the client like a missing value: following the system.
    DiagnosticLog::add(QStringLiteral("app.start: theme mode not loaded: %1").arg(QString::fromUtf8(error.what())));
  }
  const ApiUrlArgument apiUrl = apiUrlArgument(context->argc, context->argv);
  if (apiUrl.ignored) DiagnosticLog::add(QString::fromLatin1(kApiUrlIgnoredLine));
  if (!apiUrl.origin.isEmpty()) DiagnosticLog::add(QStringLiteral("app.start: backend ") + apiUrl.origin);
  auto* root = new VeskVpnApp(mode, saveThemeMode, nullptr, VeskVpnApp::homeScreenBuilder(apiUrl.origin),
                              context->parent);
  QObject::connect(root, &VeskVpnApp::firstFramePainted, root,
                   [context] { context->reportFirstFrame(context); });
  FirstFrameGate::instance().releaseAfterFirstFrameOf(root);
  context->parent->layout()->addWidget(root);

  // The tray icon, the autostart repair and the connect at start are not part of the first screen.
  const QPointer<VeskVpnApp> rootGuard(root);
  co_await FirstFrameGate::passed();
  if (rootGuard) installDesktopCompanion(rootGuard);
}

}  // namespace
}  // namespace vesk

extern "C" Q_DECL_EXPORT int VeskAppMain(const VeskAppContext* context) {
  if (!context || context->abiVersion != kVeskAppAbiVersion) {
    std::fprintf(stderr, "app: the engine speaks ABI version %u, this library %u\n",
                 context ? context->abiVersion : 0u, kVeskAppAbiVersion);
    return 2;
  }
  if (!context->parent || !context->parent->layout()) return 3;
  vesk::PlatformRegistrant::registerAll(vesk::platformRegistrations(*context), std::cout);
  // Runs until the saved mode is read, builds the root and, after its first frame, the desktop companion; the
  // task is kept so that nothing is dropped.
  static std::optional<QCoro::Task<void>> start;
  start.emplace(vesk::runApp(context));
  return 0;
}
