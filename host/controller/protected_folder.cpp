#include "host/controller/protected_folder.h"

namespace vesk::controller {
namespace {

// "S-1-" and then digits and hyphens only: the SID becomes a folder name.
bool IsSidText(const std::wstring& sid) {
  if (sid.size() < 5 || sid.size() > 184 || sid.compare(0, 4, L"S-1-") != 0) return false;
  for (std::size_t i = 4; i < sid.size(); ++i) {
    if (!(sid[i] >= L'0' && sid[i] <= L'9') && sid[i] != L'-') return false;
  }
  return sid.find(L"--") == std::wstring::npos && sid.back() != L'-';
}

}  // namespace

std::wstring ServiceControllerFolder(SystemApi& api) {
  const std::wstring programData = api.GetProgramDataFolder();
  if (programData.empty()) return {};
  const std::wstring folder = programData + L"\\" + kControllerFolderName;
  return api.CreateProtectedDirectory(folder) ? folder : std::wstring();
}

std::wstring InProcessControllerFolder(SystemApi& api) {
  const std::wstring sid = api.GetCurrentUserSid();
  if (!IsSidText(sid)) return {};
  const std::wstring parent = ServiceControllerFolder(api);
  if (parent.empty()) return {};
  const std::wstring folder = parent + L"\\" + sid;
  return api.CreateProtectedDirectory(folder) ? folder : std::wstring();
}

}  // namespace vesk::controller
