#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vesk {

// One platform implementation that the application library installs before its root runs.
struct PlatformRegistration {
  std::string name;
  std::function<void()> install;
};

// Installs the platform implementations one after another. One that throws is reported on `out` and
// skipped; the others and the start-up go on.
class PlatformRegistrant {
 public:
  // Where the build lists the application library's dependencies.
  static constexpr const char* kDependencyManifest = "app/CMakeLists.txt";

  static void registerAll(const std::vector<PlatformRegistration>& registrations, std::ostream& out);
};

}  // namespace vesk
