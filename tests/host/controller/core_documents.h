#pragma once

// Documents as the application builds them (its golden files, and the proxy-mode forms assembled from
// them the way the application's builder does), for starts that must pass the controller's shape check.

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

namespace vesk::testing {

inline std::string GoldenDocument(const char* name) {
#ifdef _WIN32
  // Under Wine the source tree is on drive Z:.
  std::ifstream file(std::string("Z:" VESK_SOURCE_DIR "/tests/app/services/golden/") + name, std::ios::binary);
#else
  std::ifstream file(std::string(VESK_SOURCE_DIR "/tests/app/services/golden/") + name, std::ios::binary);
#endif
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string SingBoxTunnelDocument() { return GoldenDocument("singbox_ipv4_ws.json"); }
inline std::string XrayTunnelDocument() { return GoldenDocument("xray_ws_host.json"); }

inline std::string XrayProxyDocument(int httpPort = 18080, int socksPort = 11080, int apiPort = 10085) {
  using Json = nlohmann::ordered_json;
  const Json tunnel = Json::parse(XrayTunnelDocument());
  Json rules = Json::array({Json{{"type", "field"}, {"inboundTag", Json::array({"api"})}, {"outboundTag", "api"}}});
  for (const Json& rule : tunnel["routing"]["rules"]) rules.push_back(rule);
  Json document = Json::object();
  document["log"] = Json{{"loglevel", "warning"}};
  document["stats"] = Json::object();
  document["api"] = Json{{"tag", "api"}, {"services", Json::array({"StatsService"})}};
  document["policy"] = Json{{"system", Json{{"statsInboundUplink", true}, {"statsInboundDownlink", true}}}};
  document["inbounds"] = Json::array(
      {Json{{"tag", "http-in"}, {"listen", "127.0.0.1"}, {"port", httpPort}, {"protocol", "http"}, {"settings", Json::object()}},
       Json{{"tag", "socks-in"}, {"listen", "127.0.0.1"}, {"port", socksPort}, {"protocol", "socks"}, {"settings", Json{{"udp", true}}}},
       Json{{"tag", "api"}, {"listen", "127.0.0.1"}, {"port", apiPort}, {"protocol", "dokodemo-door"},
            {"settings", Json{{"address", "127.0.0.1"}}}}});
  document["outbounds"] = tunnel["outbounds"];
  document["routing"] = Json{{"domainStrategy", "AsIs"}, {"rules", rules}};
  return document.dump(2);
}

inline std::string SingBoxProxyDocument() {
  using Json = nlohmann::ordered_json;
  const Json tunnel = Json::parse(SingBoxTunnelDocument());
  Json document = Json::object();
  document["log"] = Json{{"level", "warn"}, {"timestamp", true}};
  document["dns"] = Json{{"servers", Json::array({Json{{"type", "local"}, {"tag", "local"}}})}};
  document["inbounds"] = Json::array({Json{{"type", "http"}, {"tag", "http-in"}, {"listen", "127.0.0.1"}, {"listen_port", 18080}},
                                      Json{{"type", "socks"}, {"tag", "socks-in"}, {"listen", "127.0.0.1"}, {"listen_port", 11080}}});
  document["outbounds"] = Json::array({tunnel["outbounds"][0], Json{{"type", "direct"}, {"tag", "direct"}}});
  document["route"] = Json{{"final", "proxy"}};
  document["experimental"] =
      Json{{"clash_api", Json{{"external_controller", "127.0.0.1:10085"}, {"secret", "Zq7XbK2mWn4PaR8s"}}}};
  return document.dump(2);
}

}  // namespace vesk::testing
