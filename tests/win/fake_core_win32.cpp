// Stands in for sing-box, Xray and tun2socks: records its command line, current folder and
// environment to the file named by VESK_FAKE_RECORD, writes a line to stdout and stderr, then
// exits with the code of VESK_FAKE_MODE "exit:N" or waits forever ("wait", the default). While it
// waits it listens on 127.0.0.1 at the first "port" of its document (after "-config" or "-c"), from
// VESK_FAKE_LISTEN_DELAY_MS on. Run as `<program> version` it prints VESK_FAKE_VERSION, or a version
// line like the real core's named after its file, and exits with 0 without recording anything.
// The VESK_FAKE_* settings are read from the environment of the process that started it (the test, or
// the host under test): the controller gives a core a fixed environment of its own, which is what the
// record shows. Started by the tunnel service, whose environment no test sets, it reads them from
// fake-core.settings beside itself (NAME=VALUE lines, UTF-8). The record also names its parent process.

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdint>
#include <algorithm>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Utf8(const wchar_t* text, int length = -1) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length == -1 && !out.empty()) out.pop_back();
  return out;
}

DWORD ParentProcessId() {
  DWORD parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}

// The starting process' environment block as it is now, read from its process parameters (x64 layout:
// PEB+0x20 the parameters, +0x80 the block); empty when it cannot be read.
std::wstring ParentEnvironment() {
  HANDLE parent = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ParentProcessId());
  if (parent == nullptr) return {};
  using Query = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  const auto read = [&](std::uintptr_t at, void* into, SIZE_T size) {
    SIZE_T got = 0;
    return ReadProcessMemory(parent, reinterpret_cast<const void*>(at), into, size, &got) != FALSE && got == size;
  };
  PROCESS_BASIC_INFORMATION basic{};
  std::uintptr_t parameters = 0;
  std::uintptr_t at = 0;
  std::wstring block;
  if (query != nullptr && query(parent, ProcessBasicInformation, &basic, sizeof(basic), nullptr) == 0 &&
      read(reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress) + 0x20, &parameters, sizeof(parameters)) &&
      read(parameters + 0x80, &at, sizeof(at))) {
    // Page by page up to the block's end, never into a page that may not be there.
    for (int page = 0; page < 64; ++page) {
      const std::uintptr_t end = (at / 4096 + 1) * 4096;
      std::wstring chunk((end - at) / sizeof(wchar_t), L'\0');
      if (!read(at, chunk.data(), chunk.size() * sizeof(wchar_t))) break;
      block += chunk;
      const std::size_t stop = block.find(std::wstring(2, L'\0'));
      if (stop != std::wstring::npos) {
        block.resize(stop + 1);
        break;
      }
      at = end;
    }
  }
  CloseHandle(parent);
  return block;
}

// fake-core.settings beside the program as an environment block; empty when there is none.
std::wstring SettingsFileBlock() {
  wchar_t path[MAX_PATH];
  std::wstring file(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"fake-core.settings";
  std::ifstream in(Utf8(file.c_str()), std::ios::binary);
  std::wstring block;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const int size = MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0);
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), wide.data(), size);
    if (!wide.empty()) block += wide + L'\0';
  }
  return block + L'\0';
}

std::wstring Variable(const wchar_t* name) {
  static const std::wstring block = ParentEnvironment() + SettingsFileBlock();
  const std::wstring prefix = std::wstring(name) + L"=";
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0'; at = block.find(L'\0', at) + 1) {
    if (_wcsnicmp(block.c_str() + at, prefix.c_str(), prefix.size()) == 0) {
      return std::wstring(block.c_str() + at + prefix.size());
    }
  }
  return {};
}

void WriteAll(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

std::wstring ProgramName() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  return name.substr(name.find_last_of(L"\\/") + 1);
}

std::string DefaultVersion() {
  const std::wstring name = ProgramName();
  if (_wcsicmp(name.c_str(), L"xray.exe") == 0) return "Xray 1.8.24 (Xray, Penetrates Everything.) fake (go1.22 windows/amd64)\r\n";
  if (_wcsicmp(name.c_str(), L"sing-box.exe") == 0) return "sing-box version 1.10.1\r\n\r\nEnvironment: fake\r\n";
  return "fake core\r\n";
}

// The document named after "-config" or "-c"; empty when there is none.
std::wstring DocumentPath() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring path;
  for (int i = 1; arguments != nullptr && i + 1 < count; ++i) {
    if (wcscmp(arguments[i], L"-config") == 0 || wcscmp(arguments[i], L"-c") == 0) path = arguments[i + 1];
  }
  LocalFree(arguments);
  return path;
}

bool FirstArgumentIs(const wchar_t* word) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const bool is = arguments != nullptr && count >= 2 && wcscmp(arguments[1], word) == 0;
  LocalFree(arguments);
  return is;
}

// The first "port" or "listen_port": N of the document; 0 when there is none.
unsigned short DocumentPort() {
  const std::wstring path = DocumentPath();
  if (path.empty()) return 0;
  std::ifstream file(Utf8(path.c_str()), std::ios::binary);  // mingw's ifstream takes the narrow path
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Xray's inbounds name it "port", sing-box's "listen_port".
  const std::size_t key = std::min(text.find("\"port\""), text.find("\"listen_port\""));
  if (key == std::string::npos) return 0;
  std::size_t at = text.find_first_of("0123456789", key);
  unsigned value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 65536) value = value * 10 + (text[at++] - '0');
  return value < 65536 ? static_cast<unsigned short>(value) : 0;
}

// Listens until the process ends; the backlog takes the connections, nobody accepts them.
void Listen(unsigned short port) {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    ExitProcess(9);  // as a core that cannot take its port ends
  }
}

}  // namespace

int main() {
  if (FirstArgumentIs(L"version")) {
    const std::wstring version = Variable(L"VESK_FAKE_VERSION");
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), version.empty() ? DefaultVersion() : Utf8(version.c_str()));
    return 0;
  }
  const std::wstring recordPath = Variable(L"VESK_FAKE_RECORD");
  if (!recordPath.empty()) {
    std::string record = "cmd=" + Utf8(GetCommandLineW()) + "\n";
    record += "parent=" + std::to_string(ParentProcessId()) + "\n";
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
  if (const unsigned short port = DocumentPort(); port != 0) {
    Sleep(static_cast<DWORD>(_wtoi(Variable(L"VESK_FAKE_LISTEN_DELAY_MS").c_str())));
    Listen(port);
  }
  Sleep(INFINITE);
  return 0;
}
