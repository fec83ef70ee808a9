#include "host/controller/core_document_check.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vesk::controller {

namespace {

using Json = nlohmann::json;

constexpr char kLoopback[] = "127.0.0.1";
constexpr std::size_t kMaxTextBytes = 4096;
constexpr std::size_t kMaxListItems = 1024;
constexpr std::int64_t kXraySocksPort = 10808;
// A host name, as DNS bounds it.
constexpr std::size_t kMaxHostNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
// A Windows adapter's name: up to 256 UTF-16 units, each at most three bytes of UTF-8.
constexpr std::size_t kMaxInterfaceNameBytes = 256 * 3;
// The direct rules the Xray builder may add: the .ru names, the Russian addresses, the user's names.
constexpr std::int64_t kMaxXrayDirectRules = 3;
// sing-box DNS rules: the server's name, the .ru names, the user's names.
constexpr std::int64_t kMaxSingBoxDnsRules = 3;

constexpr char kTooLarge[] = "larger than 256 KiB";
constexpr char kNotJson[] = "not JSON";
constexpr char kTooDeep[] = "nested deeper than 64";
constexpr char kRepeatedKey[] = "key repeated";
constexpr char kUnknownKey[] = "key the app never writes";
constexpr char kMissingKey[] = "key missing";
constexpr char kWrongType[] = "wrong type";
constexpr char kValueNotAllowed[] = "value the app never writes";
constexpr char kTextSize[] = "text empty or too long";
constexpr char kItemCount[] = "wrong number of items";
constexpr char kListenNotAllowed[] = "listen address not allowed";
constexpr char kNoCredentials[] = "listener off loopback without credentials";
constexpr char kMatchesEverything[] = "rule that matches everything";
constexpr char kDirectUnbound[] = "direct rules without the physical adapter";

// --- the shapes ---

struct Field;

// One node of a document's shape. Built afresh for each check: the listen addresses depend on the rules.
struct Shape {
  enum class Kind {
    kValue,       // exactly `value`
    kText,        // a string of min..max bytes
    kInteger,     // an integer in min..max
    kObject,      // exactly the keys of `fields`
    kSequence,    // one item per entry of `items`, in order
    kList,        // min..max items of the shape items[0]
    kChoice,      // an object whose `tagKey` selects the shape: items[i] for tags[i]
    kListen,      // one of the texts in `tags`
    kController,  // "127.0.0.1:<port>"
    kOneOf,       // one of the values of the shapes `items` (each a kValue)
    kPattern,     // a string that `accepts` takes
    kFramed,      // the shapes `items`, then min..max items of the shape repeated[0], then the shapes `tail`
  };
  Kind kind = Kind::kValue;
  Json value;
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::vector<Field> fields;
  std::vector<Shape> items;
  std::string tagKey;
  std::vector<std::string> tags;
  // kObject: at least one of these keys, for a rule that would otherwise match everything.
  std::vector<std::string> anyOf;
  bool (*accepts)(std::string_view) = nullptr;
  std::vector<Shape> repeated;
  std::vector<Shape> tail;
};

struct Field {
  std::string key;
  Shape shape;
  bool required = true;
};

Shape Is(Json value) {
  Shape shape;
  shape.value = std::move(value);
  return shape;
}

Shape Text(std::int64_t minBytes = 0) {
  Shape shape;
  shape.kind = Shape::Kind::kText;
  shape.min = minBytes;
  shape.max = kMaxTextBytes;
  return shape;
}

Shape Integer(std::int64_t min, std::int64_t max) {
  Shape shape;
  shape.kind = Shape::Kind::kInteger;
  shape.min = min;
  shape.max = max;
  return shape;
}

Shape Port() {
  return Integer(1, 65535);
}

// The outbound's port comes from the link as it stands; the core judges it.
Shape AnyInteger() {
  return Integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

Shape Object(std::vector<Field> fields) {
  Shape shape;
  shape.kind = Shape::Kind::kObject;
  shape.fields = std::move(fields);
  return shape;
}

Field Required(std::string key, Shape shape) {
  return Field{std::move(key), std::move(shape), true};
}
Field Optional(std::string key, Shape shape) {
  return Field{std::move(key), std::move(shape), false};
}

Shape Sequence(std::vector<Shape> items) {
  Shape shape;
  shape.kind = Shape::Kind::kSequence;
  shape.items = std::move(items);
  return shape;
}

Shape ListOf(Shape item, std::int64_t min, std::int64_t max) {
  Shape shape;
  shape.kind = Shape::Kind::kList;
  shape.items.push_back(std::move(item));
  shape.min = min;
  shape.max = max;
  return shape;
}

Shape Choice(std::string tagKey, std::vector<std::pair<std::string, Shape>> variants) {
  Shape shape;
  shape.kind = Shape::Kind::kChoice;
  shape.tagKey = std::move(tagKey);
  for (auto& [tag, variant] : variants) {
    shape.tags.push_back(tag);
    shape.items.push_back(std::move(variant));
  }
  return shape;
}

Shape Listen(std::vector<std::string> addresses) {
  Shape shape;
  shape.kind = Shape::Kind::kListen;
  shape.tags = std::move(addresses);
  return shape;
}

Shape Controller() {
  Shape shape;
  shape.kind = Shape::Kind::kController;
  return shape;
}

Shape OneOf(const std::vector<Json>& values) {
  Shape shape;
  shape.kind = Shape::Kind::kOneOf;
  for (const Json& value : values) shape.items.push_back(Is(value));
  return shape;
}

Shape Pattern(bool (*accepts)(std::string_view)) {
  Shape shape;
  shape.kind = Shape::Kind::kPattern;
  shape.accepts = accepts;
  return shape;
}

// A rule object: its match keys are optional one by one, but one of them must be there.
Shape Rule(std::vector<Field> fields, std::vector<std::string> matchKeys) {
  Shape shape = Object(std::move(fields));
  shape.anyOf = std::move(matchKeys);
  return shape;
}

Shape Framed(std::vector<Shape> head, Shape repeated, std::int64_t maxRepeated, std::vector<Shape> tail) {
  Shape shape;
  shape.kind = Shape::Kind::kFramed;
  shape.items = std::move(head);
  shape.repeated.push_back(std::move(repeated));
  shape.min = 0;
  shape.max = maxRepeated;
  shape.tail = std::move(tail);
  return shape;
}

// --- texts the routing choices write ---

bool IsControl(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return true;
  // U+0080..U+009F in UTF-8.
  return byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80;
}

bool HasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsControl(text, i)) return true;
  }
  return false;
}

// Dot-separated labels of ASCII letters, digits and hyphens, none empty: never a pattern for every name.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHostNameBytes) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed || ++label > kMaxLabelBytes) return false;
  }
  return label > 0;
}

// "full:NAME" or "domain:NAME"; no "geosite:", "ext:" (files), "regexp:" or "keyword:".
bool IsXrayDomainItem(std::string_view item) {
  for (std::string_view prefix : {std::string_view("full:"), std::string_view("domain:")}) {
    if (item.starts_with(prefix)) return IsHostName(item.substr(prefix.size()));
  }
  return false;
}

// An absolute Windows path: "X:\..." or "\\server\...".
bool IsWindowsProgramPath(std::string_view path) {
  if (path.size() > kMaxTextBytes || HasControl(path)) return false;
  const bool drive = path.size() > 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && path[2] == '\\';
  const bool unc = path.size() > 2 && path.starts_with("\\\\") && path[2] != '\\';
  return drive || unc;
}

bool IsInterfaceName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxInterfaceNameBytes && !HasControl(name);
}

// A section the app writes the same way every time, as a shape whose refusals name the exact key.
Shape Fixed(const Json& section) {
  if (section.is_object()) {
    std::vector<Field> fields;
    for (const auto& [key, item] : section.items()) fields.push_back(Required(key, Fixed(item)));
    return Object(std::move(fields));
  }
  if (section.is_array()) {
    std::vector<Shape> items;
    for (const Json& item : section) items.push_back(Fixed(item));
    return Sequence(std::move(items));
  }
  return Is(section);
}

Shape Fixed(const char* json) {
  return Fixed(Json::parse(json));
}

// --- Xray (xray_config.cpp, proxy_mode_config.cpp) ---

Shape XrayStreamSettings() {
  return Object({
      Required("network", Text()),
      Required("security", Text()),
      Optional("realitySettings", Object({Required("serverName", Text()), Required("fingerprint", Text()),
                                          Required("publicKey", Text()), Required("shortId", Text()),
                                          Required("show", Is(false)), Optional("spiderX", Text())})),
      Optional("tlsSettings", Object({Required("serverName", Text()), Optional("allowInsecure", Is(true)),
                                      Optional("alpn", ListOf(Text(), 1, kMaxListItems))})),
      Optional("grpcSettings", Object({Required("serviceName", Text()), Optional("authority", Text())})),
      Optional("wsSettings",
               Object({Required("path", Text()), Optional("headers", Object({Required("Host", Text())}))})),
      Optional("httpupgradeSettings", Object({Required("path", Text()), Optional("host", Text())})),
      Optional("xhttpSettings",
               Object({Required("path", Text()), Optional("host", Text()), Required("mode", Text())})),
      Optional(
          "tcpSettings",
          Object({Required("header",
                           Object({Required("type", Is("http")),
                                   Optional("request", Object({Required("path", Sequence({Text()}))}))}))})),
  });
}

// `boundDirect`: the tunnel's direct outbound may be bound to the physical adapter by name, and to nothing
// else of the socket options.
Shape XrayOutbounds(bool boundDirect) {
  const Shape user =
      Object({Required("id", Text()), Required("encryption", Text()), Optional("flow", Text())});
  const Shape server = Object(
      {Required("address", Text()), Required("port", AnyInteger()), Required("users", Sequence({user}))});
  const Shape proxy = Object({Required("protocol", Is("vless")), Required("tag", Is("proxy")),
                              Required("settings", Object({Required("vnext", Sequence({server}))})),
                              Required("streamSettings", XrayStreamSettings())});
  Shape direct = Fixed(R"({"protocol": "freedom", "tag": "direct"})");
  if (boundDirect) {
    direct.fields.push_back(
        Optional("streamSettings",
                 Object({Required("sockopt", Object({Required("interface", Pattern(&IsInterfaceName))}))})));
  }
  return Sequence({proxy, std::move(direct), Fixed(R"({"protocol": "blackhole", "tag": "block"})")});
}

constexpr char kXrayRoutingRules[] = R"([
  {"type": "field", "network": "udp", "port": "443", "outboundTag": "block"},
  {"type": "field", "outboundTag": "proxy", "network": "tcp,udp"}])";

Shape XrayTunnel(const std::string& lanAddress) {
  std::vector<std::string> listen = {kLoopback};
  if (!lanAddress.empty()) listen.push_back(lanAddress);
  const Shape account = Object({Required("user", Text(1)), Required("pass", Text(1))});
  const Shape socks = Object({
      Required("tag", Is("socks-in")),
      Required("listen", Listen(std::move(listen))),
      Required("port", Is(kXraySocksPort)),
      Required("protocol", Is("socks")),
      Required("settings", Object({Optional("auth", Is("password")),
                                   Optional("accounts", Sequence({account})), Required("udp", Is(true))})),
      Required("sniffing", Fixed(R"({"enabled": true, "destOverride": ["http", "tls", "quic"]})")),
  });
  // The user's direct rules between the QUIC block and the final rule: names read from the request or the
  // sniffer, and with geoip.dat beside the core the Russian addresses.
  const Shape direct = Rule({Required("type", Is("field")),
                             Optional("domain", ListOf(Pattern(&IsXrayDomainItem), 1, kMaxListItems)),
                             Optional("ip", Fixed(R"(["geoip:ru"])")), Required("outboundTag", Is("direct"))},
                            {"domain", "ip"});
  const Json fixedRules = Json::parse(kXrayRoutingRules);
  return Object({
      Required("log", Fixed(R"({"loglevel": "warning"})")),
      Required("dns", Fixed(R"({"servers": ["1.1.1.1", "8.8.8.8"], "queryStrategy": "UseIPv4"})")),
      Required("inbounds", Sequence({socks})),
      Required("outbounds", XrayOutbounds(true)),
      Required("routing", Object({Required("domainStrategy", Is("IPIfNonMatch")),
                                  Required("rules", Framed({Fixed(fixedRules[0])}, direct,
                                                           kMaxXrayDirectRules, {Fixed(fixedRules[1])}))})),
  });
}

Shape XrayProxy() {
  const auto inbound = [](const char* tag, const char* protocol, const char* settings) {
    return Object({Required("tag", Is(tag)), Required("listen", Listen({kLoopback})),
                   Required("port", Port()), Required("protocol", Is(protocol)),
                   Required("settings", Fixed(settings))});
  };
  Json routing = Json::object();
  routing["domainStrategy"] = "AsIs";
  routing["rules"] =
      Json::array({Json::parse(R"({"type": "field", "inboundTag": ["api"], "outboundTag": "api"})")});
  for (const Json& rule : Json::parse(kXrayRoutingRules)) routing["rules"].push_back(rule);
  return Object({
      Required("log", Fixed(R"({"loglevel": "warning"})")),
      Required("stats", Fixed("{}")),
      // The statistics service only: a handler service would let any local program add inbounds.
      Required("api", Fixed(R"({"tag": "api", "services": ["StatsService"]})")),
      Required("policy", Fixed(R"({"system": {"statsInboundUplink": true, "statsInboundDownlink": true}})")),
      Required("inbounds",
               Sequence({inbound("http-in", "http", "{}"), inbound("socks-in", "socks", R"({"udp": true})"),
                         inbound("api", "dokodemo-door", R"({"address": "127.0.0.1"})")})),
      Required("outbounds", XrayOutbounds(false)),
      Required("routing", Fixed(routing)),
  });
}

// --- sing-box (singbox_config.cpp, proxy_mode_config.cpp) ---

Shape SingBoxOutbounds() {
  const Shape tls = Object({
      Required("enabled", Is(true)),
      Required("server_name", Text()),
      Optional("insecure", Is(true)),
      Optional("alpn", ListOf(Text(), 1, kMaxListItems)),
      Required("utls", Object({Required("enabled", Is(true)), Required("fingerprint", Text())})),
      Optional("reality", Object({Required("enabled", Is(true)), Required("public_key", Text()),
                                  Required("short_id", Text())})),
  });
  const Shape transport =
      Choice("type", {
                         {"grpc", Object({Required("type", Is("grpc")), Required("service_name", Text()),
                                          Optional("authority", Text())})},
                         {"ws", Object({Required("type", Is("ws")), Required("path", Text()),
                                        Optional("headers", Object({Required("Host", Text())})),
                                        Optional("early_data_header_name", Is("Sec-WebSocket-Protocol"))})},
                         {"httpupgrade", Object({Required("type", Is("httpupgrade")),
                                                 Required("path", Text()), Optional("host", Text())})},
                         {"quic", Object({Required("type", Is("quic"))})},
                         {"http", Object({Required("type", Is("http")), Optional("host", Sequence({Text()})),
                                          Required("path", Text())})},
                     });
  const Shape proxy = Object({
      Required("type", Is("vless")),
      Required("tag", Is("proxy")),
      Required("server", Text()),
      Required("server_port", AnyInteger()),
      Required("uuid", Text()),
      Optional("flow", Text()),
      Optional("tls", tls),
      Optional("transport", transport),
      Optional("domain_resolver", Fixed(R"({"server": "local"})")),
  });
  return Sequence({proxy, Fixed(R"({"type": "direct", "tag": "direct"})")});
}

Shape SingBoxTunnel() {
  const Shape dns = Object({
      Required("independent_cache", Is(true)),
      Required("servers", Fixed(R"([{"type": "local", "tag": "local"},
          {"type": "https", "tag": "remote", "server": "8.8.8.8", "detour": "proxy",
           "tls": {"enabled": true, "server_name": "dns.google"}}])")),
      // Names looked up outside the tunnel: the server's own, and those the user sends direct.
      Required("rules",
               ListOf(Rule({Optional("domain", ListOf(Text(), 1, kMaxListItems)),
                            Optional("domain_suffix", ListOf(Pattern(&IsHostName), 1, kMaxListItems)),
                            Required("action", Is("route")), Required("server", Is("local"))},
                           {"domain", "domain_suffix"}),
                      0, kMaxSingBoxDnsRules)),
      Required("final", Is("remote")),
      Required("strategy", Is("ipv4_only")),
  });
  const Shape rule = Choice(
      "action",
      {
          {"sniff", Fixed(R"({"action": "sniff", "timeout": "500ms"})")},
          {"hijack-dns", Fixed(R"({"protocol": ["dns"], "action": "hijack-dns"})")},
          // The server addresses and name that bypass the tunnel, the names and programs the user sends
          // direct, and private networks.
          {"route", Rule({Optional("ip_cidr", Sequence({Text()})),
                          Optional("domain", ListOf(Text(), 1, kMaxListItems)),
                          Optional("domain_suffix", ListOf(Pattern(&IsHostName), 1, kMaxListItems)),
                          Optional("process_path", ListOf(Pattern(&IsWindowsProgramPath), 1, kMaxListItems)),
                          Optional("ip_is_private", Is(true)), Required("action", Is("route")),
                          Required("outbound", Is("direct"))},
                         {"ip_cidr", "domain", "domain_suffix", "process_path", "ip_is_private"})},
          {"reject", Object({Required("action", Is("reject")), Optional("network", Fixed(R"(["udp"])")),
                             Optional("port", Fixed("[135, 137, 138, 139, 5353]")),
                             Optional("ip_cidr", Fixed(R"(["224.0.0.0/3", "ff00::/8"])"))})},
      });
  Shape tun = Fixed(R"({"type": "tun", "tag": "tun-in", "interface_name": "VeskVPN",
      "address": ["172.19.0.1/28"], "mtu": 9000, "auto_route": true, "strict_route": false, "stack": "system"})");
  for (Field& field : tun.fields) {
    if (field.key == "strict_route") field.shape = OneOf({false, true});
  }
  return Object({
      Required("log", Fixed(R"({"level": "info", "timestamp": true})")),
      Required("dns", dns),
      Required("inbounds", Sequence({tun})),
      Required("outbounds", SingBoxOutbounds()),
      Required("route",
               Object({Required("auto_detect_interface", Is(true)),
                       Required("default_domain_resolver", Fixed(R"({"server": "local"})")),
                       Required("rules", ListOf(rule, 0, kMaxListItems)), Required("final", Is("proxy"))})),
  });
}

Shape SingBoxProxy() {
  const auto inbound = [](const char* type, const char* tag) {
    return Object({Required("type", Is(type)), Required("tag", Is(tag)),
                   Required("listen", Listen({kLoopback})), Required("listen_port", Port())});
  };
  return Object({
      Required("log", Fixed(R"({"level": "warn", "timestamp": true})")),
      Required("dns", Fixed(R"({"servers": [{"type": "local", "tag": "local"}]})")),
      Required("inbounds", Sequence({inbound("http", "http-in"), inbound("socks", "socks-in")})),
      Required("outbounds", SingBoxOutbounds()),
      Required("route", Fixed(R"({"final": "proxy"})")),
      // The clash API on loopback behind its secret; nothing of it that serves or caches files.
      Required("experimental",
               Object({Required("clash_api", Object({Required("external_controller", Controller()),
                                                     Required("secret", Text(1))}))})),
  });
}

// --- checking ---

// A key name as it may appear in a reason: only when it is short and plain.
std::string KeyForReason(std::string_view key) {
  constexpr std::size_t kMaxShown = 40;
  bool plain = !key.empty() && key.size() <= kMaxShown;
  for (char c : key) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    plain = plain && allowed;
  }
  return plain ? std::string(key) : std::string("<key>");
}

struct PathStep {
  std::string key;  // empty for an array item
  std::size_t index = 0;
};

std::string PathText(const std::vector<PathStep>& path) {
  if (path.empty()) return "document";
  std::string text;
  for (const PathStep& step : path) {
    if (step.key.empty()) {
      text += "[" + std::to_string(step.index) + "]";
    } else {
      if (!text.empty()) text += '.';
      text += KeyForReason(step.key);
    }
  }
  return text;
}

bool SameValue(const Json& actual, const Json& expected) {
  // 10808.0 equals 10808 to the library, not to a core that reads an integer.
  if (expected.is_number_integer()) return actual.is_number_integer() && actual == expected;
  return actual.type() == expected.type() && actual == expected;
}

bool IsCanonicalPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port <= 65535;
}

class ShapeCheck {
 public:
  // False with `reason` set at the first node that is not of the shape.
  bool Matches(const Json& node, const Shape& shape) {
    switch (shape.kind) {
      case Shape::Kind::kValue:
        return SameValue(node, shape.value) || Refuse(kValueNotAllowed);
      case Shape::Kind::kText:
        if (!node.is_string()) return Refuse(kWrongType);
        return InRange(node.get_ref<const std::string&>().size(), shape) || Refuse(kTextSize);
      case Shape::Kind::kInteger:
        return MatchesInteger(node, shape);
      case Shape::Kind::kObject:
        return MatchesObject(node, shape);
      case Shape::Kind::kSequence:
        if (!node.is_array()) return Refuse(kWrongType);
        if (node.size() != shape.items.size()) return Refuse(kItemCount);
        for (std::size_t i = 0; i < node.size(); ++i) {
          if (!MatchesItem(node, i, shape.items[i])) return false;
        }
        return true;
      case Shape::Kind::kList:
        if (!node.is_array()) return Refuse(kWrongType);
        if (!InRange(node.size(), shape)) return Refuse(kItemCount);
        for (std::size_t i = 0; i < node.size(); ++i) {
          if (!MatchesItem(node, i, shape.items[0])) return false;
        }
        return true;
      case Shape::Kind::kChoice:
        return MatchesChoice(node, shape);
      case Shape::Kind::kListen:
        for (const std::string& address : shape.tags) {
          if (node.is_string() && node.get_ref<const std::string&>() == address) return true;
        }
        return Refuse(kListenNotAllowed);
      case Shape::Kind::kController: {
        const std::string prefix = std::string(kLoopback) + ":";
        if (node.is_string() && node.get_ref<const std::string&>().starts_with(prefix) &&
            IsCanonicalPort(std::string_view(node.get_ref<const std::string&>()).substr(prefix.size()))) {
          return true;
        }
        return Refuse(kListenNotAllowed);
      }
      case Shape::Kind::kOneOf:
        for (const Shape& item : shape.items) {
          if (SameValue(node, item.value)) return true;
        }
        return Refuse(kValueNotAllowed);
      case Shape::Kind::kPattern:
        if (!node.is_string()) return Refuse(kWrongType);
        return shape.accepts(node.get_ref<const std::string&>()) || Refuse(kValueNotAllowed);
      case Shape::Kind::kFramed:
        return MatchesFramed(node, shape);
    }
    return Refuse(kWrongType);
  }

  // For the checks across keys that a shape cannot say.
  bool RefuseAt(std::vector<PathStep> path, const char* rule) {
    path_ = std::move(path);
    return Refuse(rule);
  }

  std::string reason;

 private:
  static bool InRange(std::size_t size, const Shape& shape) {
    return static_cast<std::uint64_t>(size) >= static_cast<std::uint64_t>(shape.min) &&
           static_cast<std::uint64_t>(size) <= static_cast<std::uint64_t>(shape.max);
  }

  bool MatchesInteger(const Json& node, const Shape& shape) {
    if (!node.is_number_integer()) return Refuse(kWrongType);
    if (node.is_number_unsigned()) {
      const auto value = node.get<std::uint64_t>();
      if (shape.max < 0 || value > static_cast<std::uint64_t>(shape.max)) return Refuse(kValueNotAllowed);
      return static_cast<std::int64_t>(value) >= shape.min || Refuse(kValueNotAllowed);
    }
    const auto value = node.get<std::int64_t>();
    return (value >= shape.min && value <= shape.max) || Refuse(kValueNotAllowed);
  }

  bool MatchesObject(const Json& node, const Shape& shape) {
    if (!node.is_object()) return Refuse(kWrongType);
    for (const auto& [key, item] : node.items()) {
      const Field* field = nullptr;
      for (const Field& candidate : shape.fields) {
        if (candidate.key == key) field = &candidate;
      }
      path_.push_back({key, 0});
      if (!field) return Refuse(kUnknownKey);
      if (!Matches(item, field->shape)) return false;
      path_.pop_back();
    }
    for (const Field& field : shape.fields) {
      if (field.required && !node.contains(field.key)) {
        path_.push_back({field.key, 0});
        return Refuse(kMissingKey);
      }
    }
    if (shape.anyOf.empty()) return true;
    for (const std::string& key : shape.anyOf) {
      if (node.contains(key)) return true;
    }
    return Refuse(kMatchesEverything);
  }

  bool MatchesFramed(const Json& node, const Shape& shape) {
    if (!node.is_array()) return Refuse(kWrongType);
    const std::size_t fixed = shape.items.size() + shape.tail.size();
    if (node.size() < fixed || !InRange(node.size() - fixed, shape)) return Refuse(kItemCount);
    const std::size_t tailAt = node.size() - shape.tail.size();
    for (std::size_t i = 0; i < node.size(); ++i) {
      const Shape& item = i < shape.items.size() ? shape.items[i]
                          : i < tailAt           ? shape.repeated[0]
                                                 : shape.tail[i - tailAt];
      if (!MatchesItem(node, i, item)) return false;
    }
    return true;
  }

  bool MatchesItem(const Json& list, std::size_t index, const Shape& shape) {
    path_.push_back({{}, index});
    if (!Matches(list[index], shape)) return false;
    path_.pop_back();
    return true;
  }

  bool MatchesChoice(const Json& node, const Shape& shape) {
    if (!node.is_object()) return Refuse(kWrongType);
    const auto tag = node.find(shape.tagKey);
    path_.push_back({shape.tagKey, 0});
    if (tag == node.end()) return Refuse(kMissingKey);
    if (!tag->is_string()) return Refuse(kWrongType);
    for (std::size_t i = 0; i < shape.tags.size(); ++i) {
      if (shape.tags[i] == tag->get_ref<const std::string&>()) {
        path_.pop_back();
        return Matches(node, shape.items[i]);
      }
    }
    return Refuse(kValueNotAllowed);
  }

  bool Refuse(const char* rule) {
    reason = std::string(rule) + ": " + PathText(path_);
    return false;
  }

  std::vector<PathStep> path_;
};

// --- parsing ---

struct Refused {
  std::string reason;
};

// Strict JSON into a tree, refusing nesting past the limit before it is built and a key repeated in one
// object, with the path where it happened.
class DocumentParser {
 public:
  Json Parse(std::string_view text) {
    return Json::parse(
        text.begin(), text.end(),
        [this](int, Json::parse_event_t event, Json& parsed) { return OnEvent(event, parsed); },
        /*allow_exceptions=*/true, /*ignore_comments=*/false);
  }

 private:
  struct Open {
    bool object = false;
    std::set<std::string> keys;
    PathStep current;
  };

  bool OnEvent(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (open_.size() >= static_cast<std::size_t>(kMaxCoreDocumentDepth)) throw Refused{kTooDeep};
        open_.push_back({event == Json::parse_event_t::object_start, {}, {}});
        break;
      case Json::parse_event_t::key: {
        Open& top = open_.back();
        top.current.key = parsed.get<std::string>();
        if (!top.keys.insert(top.current.key).second) {
          std::vector<PathStep> path;
          for (const Open& open : open_) path.push_back(open.current);
          throw Refused{std::string(kRepeatedKey) + ": " + PathText(path)};
        }
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        open_.pop_back();
        ItemDone();
        break;
      case Json::parse_event_t::value:
        ItemDone();
        break;
    }
    return true;
  }

  void ItemDone() {
    if (!open_.empty() && !open_.back().object) ++open_.back().current.index;
  }

  std::vector<Open> open_;
};

// A canonical dotted IPv4 text that names one machine (not 0.0.0.0, broadcast or multicast).
bool IsUnicastIpv4(std::string_view text) {
  int parts[4] = {};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t start = at;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
      value = value * 10 + (text[at++] - '0');
    if (at == start || value > 255 || (text[start] == '0' && at - start > 1)) return false;
    parts[i] = value;
    if (i < 3 && (at >= text.size() || text[at++] != '.')) return false;
  }
  if (at != text.size()) return false;
  return parts[0] != 0 && parts[0] < 224;
}

// The Xray tunnel's SOCKS inbound has the shape by now; its credentials come both or neither, and
// always when it listens on the LAN address.
bool XrayCredentialsHold(const Json& document, ShapeCheck& check) {
  const Json& inbound = document["inbounds"][0];
  const Json& settings = inbound["settings"];
  const bool credentials = settings.contains("auth") && settings.contains("accounts");
  if (settings.contains("auth") != settings.contains("accounts") ||
      (!credentials && inbound["listen"] != kLoopback)) {
    return check.RefuseAt({{"inbounds", 0}, {{}, 0}, {"settings", 0}}, kNoCredentials);
  }
  return true;
}

// The Xray tunnel has the shape by now: direct rules come only with the direct outbound bound to the physical
// adapter, or their traffic would follow the default route back into the tunnel.
bool XrayDirectIsBound(const Json& document, ShapeCheck& check) {
  const bool directRules = document["routing"]["rules"].size() > 2;
  if (directRules && !document["outbounds"][1].contains("streamSettings")) {
    return check.RefuseAt({{"outbounds", 0}, {{}, 1}}, kDirectUnbound);
  }
  return true;
}

}  // namespace

CoreDocumentVerdict CheckCoreDocument(std::string_view text, const CoreDocumentRules& rules) {
  if (text.size() > kMaxCoreDocumentBytes) return {false, kTooLarge};
  // The library would skip a byte-order mark that a core's reader may not.
  if (text.starts_with("\xEF\xBB\xBF")) return {false, kNotJson};
  Json document;
  try {
    document = DocumentParser().Parse(text);
  } catch (const Refused& refused) {
    return {false, refused.reason};
  } catch (const Json::exception&) {
    // Never the library's text: it quotes the bytes last read.
    return {false, kNotJson};
  }

  const std::string lanAddress = IsUnicastIpv4(rules.lanAddress) ? rules.lanAddress : std::string();
  Shape shape;
  switch (rules.kind) {
    case CoreDocumentKind::kSingBoxTunnel:
      shape = SingBoxTunnel();
      break;
    case CoreDocumentKind::kXrayTunnel:
      shape = XrayTunnel(lanAddress);
      break;
    case CoreDocumentKind::kXrayProxy:
      shape = XrayProxy();
      break;
    case CoreDocumentKind::kSingBoxProxy:
      shape = SingBoxProxy();
      break;
  }
  ShapeCheck check;
  if (!check.Matches(document, shape)) return {false, check.reason};
  if (rules.kind == CoreDocumentKind::kXrayTunnel &&
      (!XrayCredentialsHold(document, check) || !XrayDirectIsBound(document, check))) {
    return {false, check.reason};
  }
  return {true, {}};
}

}  // namespace vesk::controller
