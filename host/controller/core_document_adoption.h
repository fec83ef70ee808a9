#pragma once

// The start's core document taken into the controller's protected folder: the core never runs a file that
// an ordinary program of the user could rewrite between the window's write and the core's read, nor a
// document of another shape than VeskVPN builds (core_document_check.h).

#include <optional>

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"
#include "host/controller/vpn_channel.h"

namespace vesk::controller {

// A start whose document was refused: nothing was started, written or torn down ("vpnErrorCode"; the
// detail names the rule, never the document's values).
inline constexpr char kCoreDocumentRefused[] = "core_document_refused";
// A start in the window's own process without administrator rights and without the tunnel service (a
// portable folder): the controller has no protected folder to keep its journal in, so nothing is changed.
inline constexpr char kElevationRequired[] = "elevation_required";
// The cores' output, in the protected folder.
inline constexpr wchar_t kCoreLogFileName[] = L"core.log";

// Takes the document's text from the call, or (in-process) reads configPath and removes that file; checks
// its shape for the start's kind; writes it under a fresh name into state.protectedFolder; points
// configPath at that copy and singboxLogPath into the folder. The refusal to answer otherwise.
std::optional<StartVpnOutcome> AdoptCoreDocument(ControllerState& state, SystemApi& api, StartVpnArguments& arguments);

}  // namespace vesk::controller
