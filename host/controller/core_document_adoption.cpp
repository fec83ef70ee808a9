#include "host/controller/core_document_adoption.h"

#include <random>
#include <string>

#include "host/controller/core_document_check.h"
#include "host/controller/journal_file.h"
#include "host/controller/wide_text.h"

namespace vesk::controller {

namespace {

CoreDocumentKind KindOf(const StartVpnArguments& arguments) {
  if (arguments.proxyMode) return arguments.proxyCore == "sing-box" ? CoreDocumentKind::kSingBoxProxy : CoreDocumentKind::kXrayProxy;
  return arguments.singBox ? CoreDocumentKind::kSingBoxTunnel : CoreDocumentKind::kXrayTunnel;
}

StartVpnOutcome Refused(std::string why) { return StartVpnOutcome::Code(kCoreDocumentRefused, std::move(why)); }

// A name nobody can guess ahead of the start, so nothing can be waiting under it.
std::wstring FreshDocumentName() {
  std::random_device random;
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring name = L"core-";
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t bits = random();
    for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(bits >> shift) & 0xF];
  }
  return name + L".json";
}

bool WriteNewFile(SystemApi& api, const std::wstring& path, const std::string& text) {
  const Handle file = api.CreateFileW(path, win::kGenericWrite, 0, win::kCreateAlways, false);
  if (file == kNoHandle) return false;
  std::uint32_t written = 0;
  const bool whole = api.WriteFile(file, text.data(), std::uint32_t(text.size()), written) && written == text.size() &&
                     api.FlushFileBuffers(file);
  api.CloseHandle(file);
  if (!whole) api.DeleteFileW(path);
  return whole;
}

}  // namespace

std::optional<StartVpnOutcome> AdoptCoreDocument(ControllerState& state, SystemApi& api, StartVpnArguments& arguments) {
  // Without its folder the controller can keep neither the copy nor its journal.
  if (state.protectedFolder.empty()) {
    return StartVpnOutcome::Code(api.IsProcessElevated() ? kJournalWriteFailed : kElevationRequired);
  }
  std::string text;
  if (arguments.configText) {
    text = *arguments.configText;
  } else {
    const std::uint32_t read = api.ReadWholeFile(arguments.configPath, kMaxCoreDocumentBytes, text);
    if (read == win::kErrorMoreData) return Refused("the document is larger than allowed");
    if (read != win::kErrorSuccess) return Refused("the document cannot be read");
    // It holds the VLESS id and the SOCKS password; the core gets the copy below.
    api.DeleteFileW(arguments.configPath);
  }
  const CoreDocumentVerdict verdict = CheckCoreDocument(text, {KindOf(arguments), WideToUtf8(arguments.socksHost)});
  if (!verdict.accepted) return Refused(verdict.reason);
  const std::wstring copy = state.protectedFolder + L"\\" + FreshDocumentName();
  if (!WriteNewFile(api, copy, text)) return Refused("the document cannot be written to the protected folder");
  arguments.configPath = copy;
  arguments.singboxLogPath = state.protectedFolder + L"\\" + kCoreLogFileName;
  return std::nullopt;
}

}  // namespace vesk::controller
