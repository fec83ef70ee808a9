/*
 * Checks the pure rules for running a core: the arguments for each kind, the kind read from
 * version output, and the environment the core receives. Each test compares complete results, so
 * an extra argument or variable fails it as well.
 */
#include "host/linux/proxy_core.h"

#include <gtest/gtest.h>

#include "tests/host_linux/qstring_printer.h"

namespace vesk::testing {
namespace {

using namespace linux_host;

TEST(ProxyCoreTest, EachKindIsStartedWithItsOwnCommandLine) {
  // The space in the path shows that it stays one list element, with no quoting or splitting.
  EXPECT_EQ(ProxyCoreRunArguments("xray", "/tmp/a b.json"), QStringList({"run", "-config", "/tmp/a b.json"}));
  EXPECT_EQ(ProxyCoreRunArguments("sing-box", "/tmp/a b.json"), QStringList({"run", "-c", "/tmp/a b.json"}));
  EXPECT_EQ(ProxyCoreRunArguments("v2ray", "/tmp/a b.json"), QStringList({"-config", "/tmp/a b.json"}));
}

TEST(ProxyCoreTest, TheFirstWordOfTheVersionOutputNamesTheKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"Xray 1.8.4 (Xray, Penetrates Everything.) 1a0a6e8 (go1.21.4 linux/amd64)\n", "xray"},
      {"sing-box version 1.8.0\n\nEnvironment: go1.21.4 linux/amd64\n", "sing-box"},
      {"V2Ray 4.34.0 (user) 20230518-074445 (go1.19.8 linux/amd64)\n", "v2ray"},
      {"\n  V2Ray\t4.34.0", "v2ray"},
      {"v2ray 5.0", ""},
      {"Xray-core 1.0", ""},
      {"XrayV2Ray", ""},
      {"", ""},
  };
  // The first word must match whole and in exact case: "v2ray" and "Xray-core" give an empty kind,
  // while leading blank lines and a tab after the word do no harm.
  for (const auto& [output, kind] : cases) {
    SCOPED_TRACE(output);
    EXPECT_EQ(ProxyCoreKindFromVersionOutput(output), kind);
  }
}

TEST(ProxyCoreTest, TheCoreEnvironmentHasNoProxyOfItsOwn) {
  QProcessEnvironment host;
  // "Https_Proxy" shows that the names are matched in any mix of cases.
  for (const char* key : {"http_proxy", "HTTP_PROXY", "Https_Proxy", "all_proxy", "ALL_PROXY", "ftp_proxy",
                          "FTP_PROXY", "no_proxy", "NO_PROXY", "HTTPS_PROXY"}) {
    host.insert(key, "http://127.0.0.1:3128");
  }
  host.insert("SSL_CERT_FILE", "/tmp/ca.pem");
  host.insert("PATH", "/usr/bin");
  host.insert("HTTP_PROXY_USER", "kept");  // only the five names themselves go
  QProcessEnvironment expected;
  expected.insert("SSL_CERT_FILE", "/tmp/ca.pem");
  expected.insert("PATH", "/usr/bin");
  expected.insert("HTTP_PROXY_USER", "kept");
  expected.insert("NO_PROXY", "*");
  expected.insert("no_proxy", "*");
  // Both spellings of no_proxy held a URL in the host and come out as "*".
  EXPECT_EQ(ProxyCoreEnvironment(host), expected);
}

}  // namespace
}  // namespace vesk::testing
