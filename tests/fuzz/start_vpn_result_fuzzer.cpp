// The host's answers to "startVpn" and "getVpnTrafficStats", as any value the channel's codec can carry.
// A start answer maps to a result or raises AppError; a code never reaches the screen raw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/foundation/app_error.h"
#include "app/services/vpn_service.h"
#include "engine/codec_error.h"
#include "engine/standard_codec.h"

namespace {

using namespace vesk;

void check(bool condition) {
  if (!condition) std::abort();
}

void mapStart(const EncodableValue& answer) {
  try {
    const VpnStartResult result = VpnService::_mapStartVpnResult(answer);
    check(!result.values.contains("vpnErrorCode") || !result.values.at("vpnErrorCode").is<std::string>() ||
          result.values.at("vpnErrorCode").getIf<std::string>()->empty());
    (void)result.connected();
    (void)result.error();
  } catch (const AppError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EncodableValue answer;
  try {
    answer = StandardCodec::decodeValue(std::span<const std::uint8_t>(data, size));
  } catch (const CodecError&) {
    return 0;
  }
  mapStart(answer);
  (void)VpnService::_trafficStatsFromAnswer(answer);
  return 0;
}
