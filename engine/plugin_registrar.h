#pragma once

#include "engine/plugin.h"

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace vesk {

class BinaryMessenger;

// What a plug-in gets from the engine: the messenger to open its channels on, the engine's view, and a
// place to keep the plug-in alive for as long as the engine runs. The methods are virtual so that the
// application library, which has its own copy of this code, always runs the engine's.
class PluginRegistrar {
 public:
  PluginRegistrar(std::string pluginName, BinaryMessenger* messenger, QWidget* view);
  virtual ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  virtual const std::string& pluginName() const;
  virtual BinaryMessenger* messenger() const;
  virtual QWidget* view() const;
  // Keeps `plugin` until the registrar is destroyed; plug-ins are destroyed in reverse order of adding.
  virtual void addPlugin(std::unique_ptr<Plugin> plugin);

 private:
  std::string pluginName_;
  BinaryMessenger* messenger_;
  QWidget* view_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace vesk
