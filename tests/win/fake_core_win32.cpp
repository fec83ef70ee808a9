// Stands in for sing-box, Xray and tun2socks: records its command line, current folder and
// environment to the file named by VESK_FAKE_RECORD, writes a line to stdout and stderr, then
// exits with the code of VESK_FAKE_MODE "exit:N" or waits forever ("wait", the default).

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text, int length = -1) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length == -1 && !out.empty()) out.pop_back();
  return out;
}

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[2048];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 2048);
  return length == 0 || length >= 2048 ? std::wstring() : std::wstring(buffer, length);
}

void WriteAll(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

}  // namespace

int main() {
  const std::wstring recordPath = Variable(L"VESK_FAKE_RECORD");
  if (!recordPath.empty()) {
    std::string record = "cmd=" + Utf8(GetCommandLineW()) + "\n";
    wchar_t folder[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    record += "cwd=" + Utf8(folder, static_cast<int>(length)) + "\n";
    LPWCH block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
      record += "env=" + Utf8(entry) + "\n";
    }
    FreeEnvironmentStringsW(block);
    // Written under a temporary name and renamed, so a reader never sees half a record.
    const std::wstring partial = recordPath + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    WriteAll(file, record);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), recordPath.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), "fake core stdout\r\n");
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), "fake core stderr\r\n");

  const std::wstring mode = Variable(L"VESK_FAKE_MODE");
  if (mode.rfind(L"exit:", 0) == 0) return _wtoi(mode.c_str() + 5);
  Sleep(INFINITE);
  return 0;
}
