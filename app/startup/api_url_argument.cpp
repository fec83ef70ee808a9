#include "app/startup/api_url_argument.h"

#include <string_view>

#ifndef VESK_API_URL_ARGUMENT
#error "VESK_API_URL_ARGUMENT must be defined to 0 or 1 by the build"
#endif

namespace vesk {

ApiUrlArgument apiUrlArgument(int argc, const char* const* argv) {
  static constexpr std::string_view kOption = "--api-url=";
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (!argument.starts_with(kOption)) continue;
    if constexpr (VESK_API_URL_ARGUMENT) {
      return {QString::fromUtf8(argument.substr(kOption.size())), false};
    } else {
      return {QString(), true};
    }
  }
  return {};
}

}  // namespace vesk
