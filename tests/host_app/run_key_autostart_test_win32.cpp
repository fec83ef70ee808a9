// The Run key entry on the real registry (under Wine): a REG_SZ value that Windows reads back as written,
// found again whatever the case of its name, repaired and removed. A private key stands in for Run.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/desktop/run_key_autostart.h"

namespace vesk {
namespace {

const wchar_t kSubKey[] = L"Software\\VeskVPN-tests\\Run";

std::optional<std::wstring> readValue(const wchar_t* name, DWORD* type) {
  wchar_t buffer[1024];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, kSubKey, name, RRF_RT_ANY, type, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

TEST(RunKeyAutostartWin32Test, WritesAStringValueWindowsReadsRepairsAndRemovesIt) {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VeskVPN-tests");
  EXPECT_EQ(RunKeyAutostart().commandFor(QStringLiteral("C:/a/b.exe")),
            QStringLiteral("\"C:\\a\\b.exe\" --minimized"));
  RunKeyAutostart entry(QStringLiteral("HKEY_CURRENT_USER\\Software\\VeskVPN-tests\\Run"));
  EXPECT_FALSE(entry.command().has_value());

  ASSERT_TRUE(entry.write(QStringLiteral("C:/Program Files/VeskVPN/veskvpn_app.exe")));
  DWORD type = 0;
  EXPECT_EQ(readValue(L"VeskVPN", &type),
            std::wstring(LR"("C:\Program Files\VeskVPN\veskvpn_app.exe" --minimized)"));
  EXPECT_EQ(type, DWORD(REG_SZ));

  // A value left by an older copy elsewhere, its name in another case: the registry's names ignore case.
  const std::wstring old = LR"("D:\old\veskvpn_app.exe" --minimized)";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSubKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  RegDeleteValueW(key, L"VeskVPN");
  RegSetValueExW(key, L"veskvpn", 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                 DWORD((old.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  EXPECT_EQ(entry.command(), QString::fromStdWString(old));
  ASSERT_TRUE(entry.repair(QStringLiteral("C:/VeskVPN/veskvpn_app.exe")));
  EXPECT_EQ(readValue(L"VESKVPN", &type), std::wstring(LR"("C:\VeskVPN\veskvpn_app.exe" --minimized)"));

  ASSERT_TRUE(entry.remove());
  EXPECT_FALSE(readValue(L"VeskVPN", &type).has_value());
  EXPECT_FALSE(entry.command().has_value());
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VeskVPN-tests");
}

}  // namespace
}  // namespace vesk
