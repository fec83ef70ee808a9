#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "engine/method_call.h"
#include "host/controller/wide_text.h"
#include "tests/support/windows_sim/simulated_windows.h"

namespace vesk::testing {

// The document the application wrote to this machine's files for a start, put where the simulated
// machine's controller reads it (the same path): the simulated machine keeps files of its own.
inline void HandDocumentToSimulatedMachine(const MethodCall& call, SimulatedWindows& sim) {
  const EncodableValue* path = call.methodName() == "startVpn" ? call.arguments().find("configPath") : nullptr;
  const std::string* text = path ? path->getIf<std::string>() : nullptr;
  if (text == nullptr) return;
  std::ifstream file(*text, std::ios::binary);
  if (file) sim.files[controller::Utf8ToWide(*text)] = std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace vesk::testing
