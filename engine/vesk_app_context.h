#pragma once

// The contract between the engine and the application library: the library exports
//   extern "C" int VeskAppMain(const VeskAppContext* context);
// The engine calls it once on the window thread. The library builds its widgets into `parent` (which has
// a zero-margin vertical layout to add the root widget to), keeps the context pointer, and returns 0; any
// other value is a failed start. The context and everything it points to stay valid until the engine is
// destroyed; the library is never unloaded. When the application has built its first view it calls
// context->reportFirstFrame(context); the host shows its window only then.

#include <cstdint>

class QWidget;

namespace vesk {
class BinaryMessenger;
class PluginRegistrar;
}  // namespace vesk

extern "C" {

struct VeskAppContext {
  std::uint32_t abiVersion;              // kVeskAppAbiVersion of the engine; a library built for another refuses
  vesk::BinaryMessenger* messenger;      // the engine's messenger, for the application's method channels
  vesk::PluginRegistrar* registrar;      // registrar for the application's own platform implementations
  QWidget* parent;                       // the engine's view
  int argc;                              // the host's arguments after the program name, as UTF-8
  const char* const* argv;               // argc strings followed by a null pointer
  void (*reportFirstFrame)(const VeskAppContext* context);  // the first frame is ready; later calls do nothing
  void* engine;                          // opaque, for reportFirstFrame
};

typedef int (*VeskAppMainFunction)(const VeskAppContext* context);

}  // extern "C"

inline constexpr std::uint32_t kVeskAppAbiVersion = 1;
inline constexpr const char* kVeskAppEntryPoint = "VeskAppMain";
