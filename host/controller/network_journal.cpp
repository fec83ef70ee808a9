#include "host/controller/network_journal.h"

#include <charconv>

#include "host/controller/tunnel_network.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {
namespace {

constexpr std::string_view kVersionLine = "veskvpn-network-journal 1";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kIpv6LowerHalf = "::/1";
constexpr std::string_view kIpv6UpperHalf = "8000::/1";

std::string Hex(std::wstring_view text) {
  std::string hex;
  for (unsigned char byte : WideToUtf8(text)) {
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0xF]);
  }
  return hex;
}

std::optional<std::wstring> FromHex(std::string_view hex) {
  if (hex == "-") return std::wstring();
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto high = kHexDigits.find(hex[i]);
    const auto low = kHexDigits.find(hex[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  const std::wstring text = Utf8ToWide(bytes);
  // Only text that comes back unchanged is taken: no invalid UTF-8, no NUL.
  if (WideToUtf8(text) != bytes || text.find(L'\0') != std::wstring::npos) return std::nullopt;
  return text;
}

std::string HexOrDash(std::wstring_view text) { return text.empty() ? std::string("-") : Hex(text); }

std::string Address(const Ipv4Address& address) { return WideToUtf8(FormatIpv4(address)); }

std::optional<Ipv4Address> CanonicalAddress(std::string_view text) {
  const auto address = ParseIpv4(Utf8ToWide(text));
  if (!address || Address(*address) != text) return std::nullopt;
  return address;
}

template <typename Number>
std::optional<Number> Decimal(std::string_view text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

bool IsCoreName(std::string_view name) { return name == "sing-box" || name == "xray" || name == "tun2socks"; }

bool ParseLine(std::string_view line, NetworkJournal& journal) {
  const std::vector<std::string_view> f = Fields(line);
  if (f[0] == "core" && f.size() == 4 && IsCoreName(f[1])) {
    const auto pid = Decimal<std::uint32_t>(f[2]);
    const auto created = Decimal<std::uint64_t>(f[3]);
    if (!pid || !created || *pid == 0) return false;
    journal.cores.push_back({std::string(f[1]), *pid, *created});
    return true;
  }
  if (f[0] == "route" && f.size() == 4) {
    const auto destination = CanonicalAddress(f[1]);
    const auto mask = CanonicalAddress(f[2]);
    const auto gateway = CanonicalAddress(f[3]);
    if (!destination || !mask || !gateway) return false;
    journal.routes.push_back({*destination, *mask, *gateway});
    return true;
  }
  if (f[0] == "route6" && f.size() == 3 && (f[1] == kIpv6LowerHalf || f[1] == kIpv6UpperHalf)) {
    const auto luid = Decimal<std::uint64_t>(f[2]);
    if (!luid || *luid == 0) return false;
    journal.ipv6Routes.push_back({f[1] == kIpv6UpperHalf, *luid});
    return true;
  }
  if (f[0] == "proxy" && f.size() == 5 && !journal.proxy) {
    const auto enable = Decimal<std::uint32_t>(f[1]);
    const auto server = FromHex(f[2]);
    const auto override = FromHex(f[3]);
    const auto autoDetect = Decimal<std::uint32_t>(f[4]);
    if (!enable || !server || !override || !autoDetect) return false;
    journal.proxy = NetworkJournal::SavedProxy{*enable, *server, *override, *autoDetect};
    return true;
  }
  if (f[0] == "dns" && f.size() == 2 && f[1] != "-") {
    const auto alias = FromHex(f[1]);
    if (!alias || alias->empty()) return false;
    journal.dnsAliases.push_back(*alias);
    return true;
  }
  return false;
}

}  // namespace

bool IsControllerRoute(const NetworkJournal::Route& route) {
  constexpr Ipv4Address kAny{};
  constexpr Ipv4Address kAll{255, 255, 255, 255};
  if (route.mask == kAll) {
    return route.destination != kAny && route.destination != kAll && route.gateway != kAny && route.gateway != kAll;
  }
  return route.mask == kAny && route.destination == kAny && route.gateway == ParseIpv4(kTunnelNextHop);
}

std::string FormatJournal(const NetworkJournal& journal) {
  std::string text(kVersionLine);
  text += '\n';
  for (const auto& core : journal.cores) {
    text += "core " + core.name + " " + std::to_string(core.processId) + " " + std::to_string(core.creationTime) + "\n";
  }
  for (const auto& route : journal.routes) {
    text += "route " + Address(route.destination) + " " + Address(route.mask) + " " + Address(route.gateway) + "\n";
  }
  for (const auto& route : journal.ipv6Routes) {
    text += "route6 " + std::string(route.upperHalf ? kIpv6UpperHalf : kIpv6LowerHalf) + " " +
            std::to_string(route.interfaceLuid) + "\n";
  }
  if (journal.proxy) {
    text += "proxy " + std::to_string(journal.proxy->proxyEnable) + " " + HexOrDash(journal.proxy->proxyServer) + " " +
            HexOrDash(journal.proxy->proxyOverride) + " " + std::to_string(journal.proxy->autoDetect) + "\n";
  }
  for (const auto& alias : journal.dnsAliases) text += "dns " + Hex(alias) + "\n";
  return text;
}

std::optional<NetworkJournal> ParseJournal(std::string_view text) {
  if (text.size() > kJournalMaxBytes || text.empty() || text.back() != '\n') return std::nullopt;
  NetworkJournal journal;
  std::size_t entries = 0;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (line != kVersionLine) return std::nullopt;
      first = false;
      continue;
    }
    if (++entries > kJournalMaxEntries || !ParseLine(line, journal)) return std::nullopt;
  }
  if (first) return std::nullopt;
  return journal;
}

}  // namespace vesk::controller
