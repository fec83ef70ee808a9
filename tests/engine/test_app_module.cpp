// A stand-in application library for the engine tests: it builds one widget, calls the host over a channel,
// and reports its first frame once the host answered. "--fail" makes its entry point fail.
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "engine/vesk_app_context.h"

#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <string>

extern "C" Q_DECL_EXPORT int VeskAppMain(const VeskAppContext* context) {
  if (!context || context->abiVersion != kVeskAppAbiVersion) return 2;
  vesk::EncodableList arguments;
  for (int i = 0; i < context->argc; ++i) {
    if (std::string(context->argv[i]) == "--fail") return 3;
    arguments.emplace_back(context->argv[i]);
  }
  if (context->argv[context->argc] != nullptr) return 4;

  auto* root = new QLabel(QStringLiteral("test application"), context->parent);
  root->setObjectName(QStringLiteral("TestAppRoot"));
  context->parent->layout()->addWidget(root);

  const vesk::MethodChannel channel(context->messenger, "vesk.test/app");
  channel.invokeMethod("started",
                       vesk::EncodableMap{{"arguments", arguments},
                                          {"registrar", context->registrar ? context->registrar->pluginName() : ""}},
                       [context](vesk::MethodReply reply) {
                         if (reply.kind != vesk::MethodReply::Kind::Success) return;
                         context->reportFirstFrame(context);
                         context->reportFirstFrame(context);
                       });
  return 0;
}
