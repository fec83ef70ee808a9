#include "host/controller/system_proxy.h"

#include <gtest/gtest.h>

#include "tests/host/controller/simulated_machine_fixture.h"

namespace vesk::testing {
namespace {

namespace win = ctl::win;

const std::wstring kBypass =
    L"localhost;127.0.0.1;127.*;10.*;192.168.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
    L"172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;<local>";

using SystemProxyTest = SimulatedMachineTest;

TEST_F(SystemProxyTest, SetThenRestoreWithNoPreviousValues) {
  ctl::SetSystemProxy(state, sim, 2080);
  EXPECT_EQ(sim.RegistryDword(L"ProxyEnable"), 1u);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:2080");
  EXPECT_EQ(sim.internetSettings[L"ProxyServer"].type, win::kRegSz);
  EXPECT_EQ(sim.internetSettings[L"ProxyServer"].data.size(), (14u + 1u) * 2u);  // with the NUL
  EXPECT_EQ(sim.RegistryDword(L"AutoDetect"), 0u);
  EXPECT_EQ(sim.RegistryText(L"ProxyOverride"), kBypass);
  EXPECT_EQ(kBypass.size(), 192u);
  EXPECT_TRUE(state.proxyApplied);
  EXPECT_TRUE(state.proxySaved);

  ctl::RestoreSystemProxy(state, sim);
  EXPECT_EQ(sim.RegistryDword(L"ProxyEnable"), 0u);
  EXPECT_EQ(sim.RegistryDword(L"AutoDetect"), 0u);
  EXPECT_FALSE(sim.RegistryText(L"ProxyServer"));
  EXPECT_FALSE(sim.RegistryText(L"ProxyOverride"));
  EXPECT_FALSE(state.proxyApplied);
  EXPECT_FALSE(state.proxySaved);
  ExpectIdle();
}

TEST_F(SystemProxyTest, PreviousValuesComeBackAndAPreviousOverrideIsKeptBehindTheBypassList) {
  sim.SetRegistryDword(L"ProxyEnable", 1);
  sim.SetRegistryText(L"ProxyServer", L"corp-proxy:8080", win::kRegExpandSz);
  sim.SetRegistryText(L"ProxyOverride", L"intranet;<local>");
  sim.SetRegistryDword(L"AutoDetect", 1);
  ctl::SetSystemProxy(state, sim, 7890);
  EXPECT_EQ(sim.RegistryText(L"ProxyOverride"), kBypass + L";intranet;<local>");
  // A second write while saved keeps the user's values, not the controller's.
  ctl::SetSystemProxy(state, sim, 2080);
  EXPECT_EQ(state.savedProxyServer, L"corp-proxy:8080");
  EXPECT_EQ(state.savedProxyEnable, 1u);

  ctl::RestoreSystemProxy(state, sim);
  EXPECT_EQ(sim.RegistryDword(L"ProxyEnable"), 1u);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"corp-proxy:8080");
  EXPECT_EQ(sim.internetSettings[L"ProxyServer"].type, win::kRegSz);
  EXPECT_EQ(sim.RegistryText(L"ProxyOverride"), L"intranet;<local>");
  EXPECT_EQ(sim.RegistryDword(L"AutoDetect"), 1u);
}

TEST_F(SystemProxyTest, UnreadableAndOversizedValuesAreSavedAsEmptyOrZero) {
  sim.internetSettings[L"ProxyEnable"] = {win::kRegSz, {1, 0}};
  sim.internetSettings[L"AutoDetect"] = {win::kRegDword, {1, 0, 0, 0, 0, 0, 0, 0}};
  sim.SetRegistryText(L"ProxyServer", std::wstring(5000, L'x'));
  sim.internetSettings[L"ProxyOverride"] = {win::kRegSz, {0x61}};
  ctl::SetSystemProxy(state, sim, 1);
  EXPECT_EQ(state.savedProxyEnable, 0u);
  EXPECT_EQ(state.savedAutoDetect, 0u);
  EXPECT_EQ(state.savedProxyServer, L"");
  EXPECT_EQ(state.savedProxyOverride, L"");
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:1");
}

struct PortCase {
  std::int64_t port;
  const wchar_t* server;
};

class SystemProxyPortTest : public SimulatedMachineTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SystemProxyPortTest, PortsOutsideTheRangeBecome7890) {
  ctl::SetSystemProxy(state, sim, GetParam().port);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), GetParam().server);
}

INSTANTIATE_TEST_SUITE_P(Ports, SystemProxyPortTest,
                         ::testing::Values(PortCase{0, L"127.0.0.1:7890"}, PortCase{70000, L"127.0.0.1:7890"},
                                           PortCase{-1, L"127.0.0.1:7890"}, PortCase{2080, L"127.0.0.1:2080"},
                                           PortCase{65535, L"127.0.0.1:65535"}, PortCase{1, L"127.0.0.1:1"}));

TEST_F(SystemProxyTest, EveryWriteAndRestoreRefreshesInOrder) {
  ctl::SetSystemProxy(state, sim, 2080);
  ctl::RestoreSystemProxy(state, sim);
  std::vector<std::string> refresh;
  for (const std::string& call : sim.calls) {
    if (call.rfind("SendNotify", 0) == 0 || call.rfind("InternetSet", 0) == 0) refresh.push_back(call);
  }
  const std::vector<std::string> once = {"SendNotifyMessageW 26 InternetSettings", "InternetSetOptionW 39",
                                         "InternetSetOptionW 37"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(refresh, twice);
}

TEST_F(SystemProxyTest, AKeyThatCannotBeOpened) {
  sim.internetSettingsKeyExists = false;
  ctl::SetSystemProxy(state, sim, 2080);
  EXPECT_FALSE(state.proxyApplied);
  EXPECT_FALSE(state.proxySaved);
  EXPECT_EQ(sim.registryWrites, 0);

  sim.internetSettingsKeyExists = true;
  ctl::SetSystemProxy(state, sim, 2080);
  sim.internetSettingsKeyExists = false;
  const int writes = sim.registryWrites;
  ctl::RestoreSystemProxy(state, sim);
  EXPECT_EQ(sim.registryWrites, writes);
  EXPECT_EQ(sim.RegistryText(L"ProxyServer"), L"127.0.0.1:2080");  // left as the controller wrote it
  ExpectIdle();
}

TEST_F(SystemProxyTest, FailingRegistryWritesAndRefreshesAreIgnored) {
  sim.failingCalls = {"RegSetValueExW", "RegDeleteValueW", "RegQueryValueExW", "SendNotifyMessageW",
                      "InternetSetOptionW"};
  ctl::SetSystemProxy(state, sim, 2080);
  EXPECT_TRUE(state.proxyApplied);
  ctl::RestoreSystemProxy(state, sim);
  ExpectIdle();
}

}  // namespace
}  // namespace vesk::testing
