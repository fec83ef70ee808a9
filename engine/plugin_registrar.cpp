/*
 * Holds a plug-in's name, borrowed messenger and view pointers, and the plug-ins it owns.
 */
#include "engine/plugin_registrar.h"

namespace vesk {

PluginRegistrar::PluginRegistrar(std::string pluginName, BinaryMessenger* messenger, QWidget* view)
    : pluginName_(std::move(pluginName)), messenger_(messenger), view_(view) {}

// std::vector promises no destruction order for its elements, so they are popped from the back: A,
// B, C go as C, B, A.
PluginRegistrar::~PluginRegistrar() {
  while (!plugins_.empty()) plugins_.pop_back();
}

const std::string& PluginRegistrar::pluginName() const { return pluginName_; }

BinaryMessenger* PluginRegistrar::messenger() const { return messenger_; }

QWidget* PluginRegistrar::view() const { return view_; }

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) plugins_.push_back(std::move(plugin));
}

}  // namespace vesk
