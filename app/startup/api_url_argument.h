#pragma once

#include <QString>

namespace vesk {

// What the host's arguments say about the backend origin. "--api-url=<origin>" is taken only by builds
// configured with VESK_API_URL_ARGUMENT (development and tests); a release build talks to the origin it
// was built for, so a changed shortcut cannot send the account's password or token elsewhere.
struct ApiUrlArgument {
  QString origin;        // the origin to use instead of the built-in one; empty: the built-in one
  bool ignored = false;  // "--api-url=" was given and this build does not take it
};

ApiUrlArgument apiUrlArgument(int argc, const char* const* argv);

}  // namespace vesk
