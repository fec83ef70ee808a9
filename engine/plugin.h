#pragma once

namespace vesk {

// Base of a plug-in object handed to a PluginRegistrar, which keeps it until the engine goes away.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

}  // namespace vesk
