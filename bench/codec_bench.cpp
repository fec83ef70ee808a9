// Encoding and decoding of the channel's typical traffic: the start request and the counter answer polled
// once a second.
#include "engine/standard_codec.h"

#include <benchmark/benchmark.h>

namespace {

using vesk::EncodableList;
using vesk::EncodableMap;
using vesk::EncodableValue;
using vesk::MethodCall;
using vesk::StandardCodec;

MethodCall startCall() {
  return MethodCall("startVpn", EncodableMap{
                                    {"configPath", "C:\\Users\\user\\AppData\\Local\\Temp/veskvpn_xray_config.json"},
                                    {"vpnServerIpv4", "203.0.113.7"},
                                    {"vpnServerIpv4List", EncodableList{"203.0.113.7", "198.51.100.2"}},
                                    {"systemMixedPort", 7890},
                                    {"applySystemProxy", false},
                                    {"windowsVpnBackend", "xray"},
                                    {"socksHost", "192.168.1.20"},
                                });
}

EncodableValue counters() {
  return EncodableMap{{"rxBytes", std::int64_t{987654321}},
                      {"txBytes", std::int64_t{123456789}},
                      {"rxPackets", std::int64_t{654321}},
                      {"txPackets", std::int64_t{123456}}};
}

void BM_EncodeStartCall(benchmark::State& state) {
  const MethodCall call = startCall();
  for (auto _ : state) benchmark::DoNotOptimize(StandardCodec::encodeMethodCall(call));
}
BENCHMARK(BM_EncodeStartCall);

void BM_DecodeStartCall(benchmark::State& state) {
  const auto bytes = StandardCodec::encodeMethodCall(startCall());
  for (auto _ : state) benchmark::DoNotOptimize(StandardCodec::decodeMethodCall(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeStartCall);

void BM_EncodeCountersReply(benchmark::State& state) {
  const EncodableValue value = counters();
  for (auto _ : state) benchmark::DoNotOptimize(StandardCodec::encodeSuccessEnvelope(value));
}
BENCHMARK(BM_EncodeCountersReply);

void BM_DecodeCountersReply(benchmark::State& state) {
  const auto bytes = StandardCodec::encodeSuccessEnvelope(counters());
  for (auto _ : state) benchmark::DoNotOptimize(StandardCodec::decodeEnvelope(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeCountersReply);

}  // namespace

BENCHMARK_MAIN();
