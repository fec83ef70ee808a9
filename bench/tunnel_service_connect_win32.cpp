// Connect time through the tunnel service's pipe against the window's in-process controller, on Windows
// code under Wine: the same proxy-mode start of the fake sing-box (bin\ beside this program, which runs as
// veskvpn_app.exe in the service's folder; bench/tunnel-service-windows lays it out), ROUNDS starts
// each, timed from the call to its answer; prints each time and the medians.
//
//   tunnel_service_connect_bench.exe [ROUNDS]

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/method_result.h"
#include "host/controller/protected_folder.h"
#include "host/controller/vpn_channel.h"
#include "tests/win/tunnel_service_client_win32.h"

namespace {

using Clock = std::chrono::steady_clock;
using vesk::EncodableValue;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// One start over the pipe, the connection made for it as a window's first call makes it.
double PipeStart() {
  const unsigned short port = vesk::testing::FreeLoopbackPort();
  const auto start = Clock::now();
  vesk::testing::ServiceClient client;
  const auto answer = client.Call("startVpn", vesk::testing::ProxyStart(port, vesk::testing::ProxyDocument(port)));
  const double ms = Milliseconds(Clock::now() - start);
  if (!vesk::testing::IsConnected(answer)) {
    std::fprintf(stderr, "pipe start failed: %s\n", vesk::testing::ErrorCode(answer).c_str());
    std::exit(1);
  }
  client.Call("stopVpn");
  return ms;
}

bool InProcessCall(const char* method, const EncodableValue& arguments) {
  bool connected = false;
  vesk::controller::HandleVpnCall(vesk::controller::ProcessControllerState(), vesk::controller::ProcessSystemApi(),
                                  vesk::MethodCall(method, arguments),
                                  std::make_unique<vesk::MethodResult>([&](std::vector<std::uint8_t> envelope) {
                                    const auto reply = vesk::StandardCodec::decodeEnvelope(envelope);
                                    connected = vesk::testing::IsConnected(reply);
                                  }));
  return connected;
}

double InProcessStart() {
  const unsigned short port = vesk::testing::FreeLoopbackPort();
  const auto start = Clock::now();
  const bool connected =
      InProcessCall("startVpn", vesk::testing::ProxyStart(port, vesk::testing::ProxyDocument(port)));
  const double ms = Milliseconds(Clock::now() - start);
  if (!connected) {
    std::fprintf(stderr, "in-process start failed\n");
    std::exit(1);
  }
  InProcessCall("stopVpn", EncodableValue());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  vesk::controller::ProcessControllerState().protectedFolder =
      vesk::controller::InProcessControllerFolder(vesk::controller::ProcessSystemApi());

  std::vector<double> pipe, inProcess;
  for (int i = 0; i < rounds; ++i) {
    pipe.push_back(PipeStart());
    inProcess.push_back(InProcessStart());
    std::printf("round %d: through the service %.1f ms, in-process %.1f ms\n", i + 1, pipe.back(), inProcess.back());
  }
  std::printf("median of %d: through the service %.1f ms, in-process %.1f ms\n", rounds, Median(pipe), Median(inProcess));
  return 0;
}
