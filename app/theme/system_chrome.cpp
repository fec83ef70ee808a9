#include "app/theme/system_chrome.h"

namespace vesk {

namespace {
std::optional<SystemUiOverlayStyle> latest;
int requests = 0;
}  // namespace

void SystemChrome::setSystemUIOverlayStyle(const SystemUiOverlayStyle& style) {
  latest = style;
  ++requests;
}

std::optional<SystemUiOverlayStyle> SystemChrome::latestStyle() { return latest; }

int SystemChrome::requestCount() { return requests; }

}  // namespace vesk
