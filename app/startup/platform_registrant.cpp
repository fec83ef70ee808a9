#include "app/startup/platform_registrant.h"

#include <exception>

namespace vesk {

void PlatformRegistrant::registerAll(const std::vector<PlatformRegistration>& registrations, std::ostream& out) {
  for (const PlatformRegistration& registration : registrations) {
    try {
      registration.install();
    } catch (const std::exception& error) {
      out << '`' << registration.name << "` threw an error: " << error.what()
          << ". The app may not function as expected until you remove this plugin from " << kDependencyManifest
          << std::endl;
    } catch (...) {
      out << '`' << registration.name << "` threw an error: unknown error"
          << ". The app may not function as expected until you remove this plugin from " << kDependencyManifest
          << std::endl;
    }
  }
}

}  // namespace vesk
