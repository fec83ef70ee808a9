#pragma once

// Documents as the application builds them (its golden files), for starts that must pass the shape check.

#include <fstream>
#include <iterator>
#include <string>

namespace vesk::testing {

inline std::string GoldenDocument(const char* name) {
  std::ifstream file(std::string(VESK_SOURCE_DIR "/tests/app/services/golden/") + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string SingBoxTunnelDocument() { return GoldenDocument("singbox_ipv4_ws.json"); }
inline std::string XrayTunnelDocument() { return GoldenDocument("xray_ws_host.json"); }

}  // namespace vesk::testing
