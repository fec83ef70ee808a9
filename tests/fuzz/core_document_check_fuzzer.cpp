// Core documents as the privileged side receives them: the first byte picks the kind and whether the
// request names a LAN address, the rest is the text. Nothing throws; an accepted document has no key that
// makes a core touch files and listens only where allowed; a refusal's reason is a short text of the
// checker's own alphabet, so no byte of the document's values can be in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/controller/core_document_check.h"

namespace {

using namespace vesk::controller;

constexpr char kLan[] = "192.168.1.20";

void check(bool condition) {
  if (!condition) std::abort();
}

bool IsFileKey(const std::string& key) {
  for (const char* name :
       {"output", "access", "error", "cache_file", "external_ui", "external_ui_download_url",
        "certificate_path", "key_path", "certificates", "rule_set", "geoip", "geosite"}) {
    if (key == name) return true;
  }
  return false;
}

void CheckAccepted(const nlohmann::json& node, const std::string& lanAddress) {
  if (node.is_array()) {
    for (const auto& item : node) CheckAccepted(item, lanAddress);
  } else if (node.is_object()) {
    for (const auto& [key, item] : node.items()) {
      check(!IsFileKey(key));
      if (key == "listen") check(item == "127.0.0.1" || (!lanAddress.empty() && item == lanAddress));
      CheckAccepted(item, lanAddress);
    }
  }
}

bool InReasonAlphabet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(" _-.:[]<>").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CoreDocumentRules rules{static_cast<CoreDocumentKind>(data[0] % 4), (data[0] & 4) ? kLan : ""};
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const CoreDocumentVerdict verdict = CheckCoreDocument(text, rules);
  if (verdict.accepted) {
    check(verdict.reason.empty());
    check(text.size() <= kMaxCoreDocumentBytes);
    CheckAccepted(nlohmann::json::parse(text), rules.lanAddress);
    return 0;
  }
  check(!verdict.reason.empty() && verdict.reason.size() < 400);
  for (char c : verdict.reason) check(InReasonAlphabet(c));
  return 0;
}
