// Time to build each core configuration document from a typical link, and the link-reading steps under it.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include "app/services/singbox_config.h"
#include "app/services/vless_link.h"
#include "app/services/xray_config.h"

namespace {

using vesk::SingboxConfig;
using vesk::VlessLink;
using vesk::VlessReading;
using vesk::XrayConfig;

const QString kRealityLink = QStringLiteral(
    "vless://0b1c6e9a-2d3f-4a5b-8c7d-9e0f1a2b3c4d@vpn.example.com:443?encryption=none&flow=xtls-rprx-vision&"
    "security=reality&sni=www.example.org&fp=firefox&pbk=Zk7pX3bQ9mT2vW8yL5nR1cH6jD4sA0eF&sid="
    "6ba85179e30d4fc2&"
    "spx=%2F&type=tcp#VeskVPN");
const QString kWsLink = QStringLiteral(
    "vless://0b1c6e9a-2d3f-4a5b-8c7d-9e0f1a2b3c4d@cdn.example.net:8443?type=ws&path=%2Fws%3Fed%3D2048&"
    "host=front.example.net&security=tls&sni=front.example.net&alpn=h2,http/1.1&fp=chrome#ws");

void BM_XrayDocumentReality(benchmark::State& state) {
  const XrayConfig::SocksAccount account{QStringLiteral("u8Kq2Lm9Xz4Wp7Rt"),
                                         QStringLiteral("Pa55Wd0rdAbCdEfG")};
  for (auto _ : state) {
    benchmark::DoNotOptimize(XrayConfig::_buildConfigFromVless(kRealityLink, QStringLiteral("203.0.113.10"),
                                                               QStringLiteral("192.168.1.20"), account));
  }
}
BENCHMARK(BM_XrayDocumentReality);

void BM_XrayDocumentWsTls(benchmark::State& state) {
  const XrayConfig::SocksAccount account{QStringLiteral("u8Kq2Lm9Xz4Wp7Rt"),
                                         QStringLiteral("Pa55Wd0rdAbCdEfG")};
  for (auto _ : state) {
    benchmark::DoNotOptimize(XrayConfig::_buildConfigFromVless(kWsLink, QStringLiteral("203.0.113.10"),
                                                               QStringLiteral("192.168.1.20"), account));
  }
}
BENCHMARK(BM_XrayDocumentWsTls);

void BM_SingboxDocumentReality(benchmark::State& state) {
  const QStringList servers{QStringLiteral("203.0.113.10"), QStringLiteral("203.0.113.11")};
  for (auto _ : state) benchmark::DoNotOptimize(SingboxConfig::_buildConfigFromVless(kRealityLink, servers));
}
BENCHMARK(BM_SingboxDocumentReality);

void BM_SingboxDocumentWsTls(benchmark::State& state) {
  const QStringList servers{QStringLiteral("203.0.113.10")};
  for (auto _ : state) benchmark::DoNotOptimize(SingboxConfig::_buildConfigFromVless(kWsLink, servers));
}
BENCHMARK(BM_SingboxDocumentWsTls);

// Every routing choice on, with as many names as the application keeps.
vesk::RoutingOptions allRoutingChoices() {
  vesk::RoutingOptions options;
  options.leakGuard = true;
  options.directRussian = true;
  for (int i = 0; i < 250; ++i) {
    options.directDomains << QStringLiteral("site%1.example").arg(i)
                          << QStringLiteral("*.zone%1.example").arg(i);
  }
  options.directPrograms = {QStringLiteral("C:\\Program Files\\App\\app.exe")};
  options.directInterface = QStringLiteral("Ethernet");
  options.geoipAvailable = true;
  return options;
}

void BM_XrayDocumentRoutingChoices(benchmark::State& state) {
  const vesk::RoutingOptions options = allRoutingChoices();
  for (auto _ : state) {
    benchmark::DoNotOptimize(XrayConfig::_buildConfigFromVless(kWsLink, QStringLiteral("203.0.113.10"),
                                                               QStringLiteral("192.168.1.20"), {}, options));
  }
}
BENCHMARK(BM_XrayDocumentRoutingChoices);

void BM_SingboxDocumentRoutingChoices(benchmark::State& state) {
  const vesk::RoutingOptions options = allRoutingChoices();
  const QStringList servers{QStringLiteral("203.0.113.10")};
  for (auto _ : state) {
    benchmark::DoNotOptimize(SingboxConfig::_buildConfigFromVless(kWsLink, servers, options));
  }
}
BENCHMARK(BM_SingboxDocumentRoutingChoices);

void BM_ParseLink(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(VlessLink::parse(kRealityLink, VlessReading::kXray));
}
BENCHMARK(BM_ParseLink);

void BM_DecodeBase64Subscription(benchmark::State& state) {
  // A subscription document of 20 links, as base64 text.
  QByteArray list;
  for (int i = 0; i < 20; ++i) list += kWsLink.toUtf8() + "\r\n";
  const QString text = QString::fromLatin1(list.toBase64());
  for (auto _ : state) benchmark::DoNotOptimize(XrayConfig::_decodeBase64Subscription(text));
}
BENCHMARK(BM_DecodeBase64Subscription);

}  // namespace

BENCHMARK_MAIN();
