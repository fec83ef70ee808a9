#pragma once

// The core configuration that the window hands to the privileged side, checked against the shapes of the
// documents VeskVPN itself builds (app/services: xray_config, singbox_config, proxy_mode_config) before
// a core runs it as SYSTEM. A whitelist: where the app's structure is fixed, every key and constant must
// be the app's own; where it writes values from the link (addresses, ids, names, paths) only their type
// and length are checked. The user's routing choices (names and programs sent direct, the adapter the
// direct outbound is bound to) are checked by their form: no rule matches everything, names no file or rule
// set, or sends traffic to an outbound the app does not write. So no document can make a core write or fetch
// files, log to a path, listen beyond loopback (or the request's LAN address, with credentials), or open an
// API the app does not.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::controller {

enum class CoreDocumentKind {
  kSingBoxTunnel,  // sing-box with the TUN inbound (full tunnel)
  kXrayTunnel,     // Xray's SOCKS inbound for tun2socks (full tunnel)
  kXrayProxy,      // Xray or v2ray in proxy mode: loopback HTTP and SOCKS, the statistics API
  kSingBoxProxy,   // sing-box in proxy mode: loopback HTTP and SOCKS, the clash API with its secret
};

struct CoreDocumentRules {
  CoreDocumentKind kind = CoreDocumentKind::kSingBoxTunnel;
  // The request's SOCKS host: the only address besides 127.0.0.1 that the Xray tunnel's inbound may
  // listen on, and only with credentials. Anything but a canonical unicast IPv4 text counts as empty.
  std::string lanAddress;
};

struct CoreDocumentVerdict {
  bool accepted = false;
  // Why not: the rule and the key path, e.g. "key the app never writes: log.output". Never any byte of
  // the document's values, which hold the VLESS id and passwords; key names only in a safe alphabet.
  std::string reason;
};

// The app's largest documents are a few kilobytes (a sing-box tunnel with some dozen server routes).
inline constexpr std::size_t kMaxCoreDocumentBytes = 256 * 1024;
inline constexpr int kMaxCoreDocumentDepth = 64;

// Also refused: text that is not strict JSON (comments, a byte-order mark, trailing bytes, invalid
// UTF-8), nesting deeper than kMaxCoreDocumentDepth, and a key repeated in one object (a core's parser
// may keep the other copy than this one).
CoreDocumentVerdict CheckCoreDocument(std::string_view text, const CoreDocumentRules& rules);

}  // namespace vesk::controller
