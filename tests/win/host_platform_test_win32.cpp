// The host's Windows start-up helpers against the real (Wine) system: command-line conversion, COM, the
// AppsUseLightTheme read, the title-bar theme and the colour-change message.
#include "host/platform_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vesk::host {
namespace {

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

TEST(HostPlatformTest, ConvertsArgumentsToUtf8AndEmptiesOnesThatDoNotConvert) {
  EXPECT_EQ(Utf8FromWide(L""), "");
  EXPECT_EQ(Utf8FromWide(L"--flag"), "--flag");
  EXPECT_EQ(Utf8FromWide(L"\x043a\x043b\x044e\x0447"), "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87");  // "ключ"
  EXPECT_EQ(Utf8FromWide(L"\xd83d\xde80"), "\xf0\x9f\x9a\x80");                                // a surrogate pair
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a\xd800" L"b")), "");                                  // a lone surrogate

  const std::vector<std::string> arguments =
      CommandLineArgumentsUtf8(L"C:\\VeskVPN\\veskvpn_app.exe --a \"b c\" \x043a\x043b\x044e\x0447 x\xdc00 \"\"");
  EXPECT_EQ(arguments, (std::vector<std::string>{"--a", "b c", "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", "", ""}));
  EXPECT_TRUE(CommandLineArgumentsUtf8(L"veskvpn_app.exe").empty());
}

TEST(HostPlatformTest, InitialisesASingleThreadedApartment) {
  std::thread([] {
    EXPECT_TRUE(InitializeComApartment());
    EXPECT_TRUE(InitializeComApartment());  // again on the same thread: S_FALSE, still usable
    UninitializeComApartment();
    UninitializeComApartment();
  }).join();
  std::thread([] {
    // A thread already in the multi-threaded apartment cannot change its model.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    EXPECT_FALSE(InitializeComApartment());
    ::CoUninitialize();
  }).join();
}

class TitleBarThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kPersonalizeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                nullptr),
              ERROR_SUCCESS);
    ::RegDeleteValueW(key_, L"AppsUseLightTheme");
    window_ = ::CreateWindowExW(0, L"STATIC", L"VeskVPN", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_) ::DestroyWindow(window_);
    if (key_) {
      ::RegDeleteValueW(key_, L"AppsUseLightTheme");
      ::RegCloseKey(key_);
    }
  }
  void setDword(DWORD value) {
    ASSERT_EQ(::RegSetValueExW(key_, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                               sizeof(value)),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  HWND window_ = nullptr;
};

TEST_F(TitleBarThemeTest, ReadsAppsUseLightThemeOnlyAsADword) {
  EXPECT_FALSE(ReadAppsUseLightTheme().has_value());
  EXPECT_FALSE(ApplyTitleBarTheme(window_));  // nothing to apply: the title bar stays as it is

  setDword(0);
  EXPECT_EQ(ReadAppsUseLightTheme(), 0ul);
  setDword(1);
  EXPECT_EQ(ReadAppsUseLightTheme(), 1ul);

  const wchar_t text[] = L"0";
  ASSERT_EQ(::RegSetValueExW(key_, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             sizeof(text)),
            ERROR_SUCCESS);
  EXPECT_FALSE(ReadAppsUseLightTheme().has_value());
  EXPECT_FALSE(ApplyTitleBarTheme(window_));
  EXPECT_FALSE(ApplyTitleBarTheme(nullptr));
}

TEST_F(TitleBarThemeTest, AppliesTheSettingToAWindowWithoutFailingIt) {
  setDword(0);
  // Whether the attribute is honoured is the window manager's business; the call must not disturb the window.
  ApplyTitleBarTheme(window_);
  ApplyWindowIcon(window_, 101);  // this program has no such icon: nothing happens
  EXPECT_TRUE(::IsWindow(window_));
  EXPECT_FALSE(::IsWindowVisible(window_));
}

TEST(HostPlatformTest, RecognisesTheColourChangeMessage) {
  MSG message{};
  message.message = WM_DWMCOLORIZATIONCOLORCHANGED;
  EXPECT_TRUE(IsColorizationChangeMessage(&message));
  message.message = WM_SETTINGCHANGE;
  EXPECT_FALSE(IsColorizationChangeMessage(&message));
  EXPECT_FALSE(IsColorizationChangeMessage(nullptr));
}

TEST(HostPlatformTest, PeakWorkingSetGrowsWithMemoryTouched) {
  const std::optional<unsigned long long> before = PeakWorkingSetKib();
  ASSERT_TRUE(before.has_value());
  EXPECT_GT(*before, 0u);
  constexpr std::size_t kTouched = 64u << 20;
  std::vector<char> block(kTouched, 1);  // every page written
  const std::optional<unsigned long long> after = PeakWorkingSetKib();
  ASSERT_TRUE(after.has_value());
  EXPECT_GE(*after, *before + kTouched / 1024 * 9 / 10) << "touched " << kTouched / 1024 << " KiB";
  EXPECT_EQ(block[kTouched - 1], 1);
}

}  // namespace
}  // namespace vesk::host
