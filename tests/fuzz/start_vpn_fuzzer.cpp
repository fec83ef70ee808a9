// "startVpn" arguments from arbitrary bytes, through the parser to the command lines the host would start.
// Every line must keep its safe form: each value one argument of its own, server addresses canonical IPv4,
// the proxy URL free of anything a command interpreter or the argument splitter treats specially.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/codec_error.h"
#include "engine/standard_codec.h"
#include "host/controller/core_processes.h"
#include "host/controller/tunnel_network.h"
#include "host/controller/vpn_channel.h"
#include "host/controller/wide_text.h"

namespace {

using namespace vesk;
using namespace vesk::controller;

const std::wstring kBinDir = L"C:\\Program Files\\VeskVPN\\bin";

void check(bool condition) {
  if (!condition) std::abort();
}

// The arguments a Windows program sees in its command line (CommandLineToArgvW's rules).
std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i == line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == L'\\') {
        ++slashes;
        ++i;
      }
      if (i < line.size() && line[i] == L'"') {
        arg.append(slashes / 2, L'\\');
        if (slashes % 2 == 1) {
          arg.push_back(L'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg.push_back(L'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, L'\\');
        if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

bool IsCanonicalIpv4(const std::wstring& text) {
  const auto address = ParseIpv4(text);
  return address && FormatIpv4(*address) == text;
}

bool EndsWithBackslash(const std::wstring& text) { return !text.empty() && text.back() == L'\\'; }

void CheckConfigLine(const std::wstring& line, const wchar_t* exe, const wchar_t* flag, const std::wstring& path) {
  const std::vector<std::wstring> args = SplitCommandLine(line);
  check(args.size() == 4);
  check(args[0] == kBinDir + L"\\" + exe);
  check(args[1] == L"run");
  check(args[2] == flag);
  // The path arrives as one argument, exactly as given.
  check(args[3] == path);
}

// Letters, digits and the URL's own separators only: nothing cmd.exe, the argument splitter or a URL
// parser would read as more than text.
bool IsPlainUrlText(const std::wstring& text) {
  for (const wchar_t c : text) {
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                       c == L'.' || c == L'-' || c == L':' || c == L'/' || c == L'@';
    if (!plain) return false;
  }
  return true;
}

void CheckTun2socksLine(const std::wstring& line, const StartVpnArguments& parsed) {
  const std::vector<std::wstring> args = SplitCommandLine(line);
  check(args.size() == 8);
  check(args[0] == kBinDir + L"\\tun2socks.exe");
  check(args[1] == L"-device" && args[2] == L"tun://VeskVPN" && args[3] == L"-proxy");
  check(args[5] == L"-mtu" && args[6] == L"1280" && args[7] == L"-tcp-auto-tuning");
  const std::wstring& url = args[4];
  check(url.rfind(L"socks5://", 0) == 0 && IsPlainUrlText(url));
  check(url.size() > 15 && url.compare(url.size() - 6, 6, L":10808") == 0);
  const std::wstring authority = url.substr(9, url.size() - 15);
  const std::size_t at = authority.find(L'@');
  const std::wstring host = at == std::wstring::npos ? authority : authority.substr(at + 1);
  check(host.find(L'@') == std::wstring::npos && host.find(L':') == std::wstring::npos && !host.empty());
  // An address is always rewritten canonically, and a host of dotted numbers is nothing else.
  if (ParseIpv4(parsed.socksHost)) check(IsCanonicalIpv4(host));
  const std::size_t dot = host.find_last_of(L'.');
  const wchar_t lastLabelStart = host[dot == std::wstring::npos ? 0 : dot + 1 < host.size() ? dot + 1 : 0];
  if (lastLabelStart >= L'0' && lastLabelStart <= L'9') check(IsCanonicalIpv4(host));
  if (at != std::wstring::npos) {
    check(authority.substr(0, at) == parsed.socksCredentials.user + L":" + parsed.socksCredentials.password);
  }
}

void CheckStart(const EncodableValue& arguments) {
  const auto parsed = ParseStartVpnArguments(arguments);
  if (!parsed) return;
  check(!parsed->configPath.empty() && parsed->configPath.find(L'"') == std::wstring::npos &&
        !EndsWithBackslash(parsed->configPath));
  for (const std::wstring& server : parsed->servers) check(IsCanonicalIpv4(server));
  check(CommandSafeAddresses(parsed->servers) == parsed->servers);

  CheckConfigLine(SingBoxCommandLine(kBinDir, parsed->configPath), L"sing-box.exe", L"-c", parsed->configPath);
  CheckConfigLine(XrayCommandLine(kBinDir, parsed->configPath), L"xray.exe", L"-config", parsed->configPath);
  if (const auto line = Tun2socksCommandLine(kBinDir, parsed->socksHost, parsed->socksCredentials)) {
    CheckTun2socksLine(*line, *parsed);
  }
}

// The fields of a start request, NUL-separated, in the order the map below names them.
EncodableValue ArgumentsFromFields(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> fields(1);
  for (const std::uint8_t b : bytes) {
    if (b == 0) {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(b));
    }
  }
  fields.resize(8);
  EncodableList servers;
  std::size_t start = 0;
  while (start <= fields[2].size()) {
    std::size_t end = fields[2].find(',', start);
    if (end == std::string::npos) end = fields[2].size();
    servers.emplace_back(fields[2].substr(start, end - start));
    start = end + 1;
  }
  EncodableMap map;
  map.emplace(EncodableValue("configPath"), EncodableValue(fields[0]));
  map.emplace(EncodableValue("windowsVpnBackend"), EncodableValue(fields[1]));
  map.emplace(EncodableValue("vpnServerIpv4List"), EncodableValue(servers));
  map.emplace(EncodableValue("vpnServerIpv4"), EncodableValue(fields[3]));
  map.emplace(EncodableValue("socksHost"), EncodableValue(fields[4]));
  map.emplace(EncodableValue("socksUser"), EncodableValue(fields[5]));
  map.emplace(EncodableValue("socksPass"), EncodableValue(fields[6]));
  map.emplace(EncodableValue("singboxLogPath"), EncodableValue(fields[7]));
  return EncodableValue(map);
}

}  // namespace

// The first byte picks the form: a value in the channel's codec, or the request's fields as text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    try {
      CheckStart(StandardCodec::decodeValue(rest));
    } catch (const CodecError&) {
    }
  } else {
    CheckStart(ArgumentsFromFields(rest));
  }

  // Any list of texts: what may reach a command is canonical IPv4, in order.
  std::vector<std::wstring> servers(1);
  for (const std::uint8_t b : rest) {
    if (b == ',') {
      servers.emplace_back();
    } else {
      servers.back().push_back(static_cast<wchar_t>(b));
    }
  }
  std::size_t kept = 0;
  for (const std::wstring& address : CommandSafeAddresses(servers)) {
    check(IsCanonicalIpv4(address));
    ++kept;
  }
  check(kept <= servers.size());
  return 0;
}
