/*
 * Registers, starts, stops and removes the Windows service through the service control manager.
 * Installation first closes the program folder to ordinary users' writes, then creates the entry
 * or re-points an existing one, sets its restart actions, starts it and waits until it runs.
 * Stopping and uninstalling share the same stop-and-wait step. The three public functions return a
 * Win32 error code, ERROR_SUCCESS when done, and print the step that failed to standard error.
 */
#include "host/service/service_registration_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

namespace vesk::service {

namespace {

constexpr DWORD kStateWaitMs = 30000;
constexpr DWORD kStatePollMs = 200;
constexpr DWORD kRestartDelayMs = 5000;
// In seconds, unlike the millisecond values above: 86,400.
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
constexpr wchar_t kDescription[] = L"Carries VeskVPN's tunnel for the VeskVPN window, which runs without administrator rights.";

// Owns one service-manager or service handle, which may be null. Copying is deleted because two
// owners would close the same handle twice.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Polls until the wanted state shows. With a 200 ms step up to and including 30,000 there are 151
// queries, so giving up takes a little over 30 seconds. A failed query ends the wait at once.
bool WaitForState(SC_HANDLE service, DWORD wanted) {
  for (DWORD waited = 0; waited <= kStateWaitMs; waited += kStatePollMs) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == wanted) return true;
    // The first poll may still see the state from before the start. From the second on, a stopped
    // service has started and ended again, so waiting longer is pointless.
    if (wanted == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED && waited > 0) return false;
    Sleep(kStatePollMs);
  }
  return false;
}

DWORD Failed(const char* step) {
  // Read before printing, which may change the last error. For the same reason call this directly
  // after the step that failed.
  const DWORD error = GetLastError();
  std::fprintf(stderr, "veskvpn_service: %s failed (error %lu)\n", step, error);
  // A wait that merely timed out may leave no error code; the substitute keeps a failed step from
  // returning success.
  return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

// The stop request and the wait; a service that is not running counts as stopped.
DWORD StopAndWait(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = GetLastError();
    // Neither code ends the attempt: the service is not running, or is in a state that takes no
    // stop request now. The wait below decides the result.
    if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return Failed("stopping the service");
  }
  return WaitForState(service, SERVICE_STOPPED) ? ERROR_SUCCESS : Failed("waiting for the service to stop");
}

// SYSTEM and Administrators: full control; users: read and execute. Not inherited from the parent, so a
// folder chosen outside Program Files is as closed as one inside it.
constexpr wchar_t kProgramFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

DWORD ProtectProgramFolder(const std::wstring& programFolder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProgramFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return Failed("building the folder's access list");
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // The list returned here points into the descriptor, so the descriptor can be freed only after
  // the list has been applied.
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // The call takes a non-const pointer, hence the copy.
  std::wstring path = programFolder;
  // The protected flag cuts off entries inherited from the parent folder, while the list's own
  // inheritable entries pass down to the files and folders inside. The error is the return value,
  // not the thread's last error, so Failed would not report it.
  const DWORD result = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) {
    std::fprintf(stderr, "veskvpn_service: setting the program folder's access list failed (error %lu)\n", result);
  }
  return result;
}

}  // namespace

DWORD InstallService(const std::wstring& programFolder) {
  // What the service runs (this program, the cores in bin\) must not be replaceable by anyone else.
  if (const DWORD protectedFolder = ProtectProgramFolder(programFolder); protectedFolder != ERROR_SUCCESS) {
    return protectedFolder;
  }
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) return Failed("opening the service manager");
  // The quotes keep a path with spaces in one piece. Without them, C:\Program
  // Files\App\veskvpn_service.exe would first be tried as C:\Program.exe.
  const std::wstring command = L"\"" + programFolder + L"\\veskvpn_service.exe\"";
  // The null account name makes a new service run as LocalSystem.
  SC_HANDLE created = CreateServiceW(manager.get(), kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (created == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    created = OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS);
    if (created != nullptr) {
      // An earlier installation's entry: stopped, then pointed at this folder as LocalSystem.
      StopAndWait(created);
      // Here a null argument keeps the old setting, so the account is named outright; otherwise an
      // entry registered under another account would keep it.
      if (!ChangeServiceConfigW(created, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                command.c_str(), nullptr, nullptr, nullptr, L"LocalSystem", L"", kServiceDisplayName)) {
        CloseServiceHandle(created);
        return Failed("updating the service");
      }
    }
  }
  // Reached with null both when creation failed for another reason and when the existing entry
  // could not be opened.
  if (created == nullptr) return Failed("creating the service");
  // Owned from here on; the early return above has to close the raw handle by hand.
  ScHandle service(created);

  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
  // Each failure leads to a restart after 5 seconds. Failures past the third repeat the last
  // action, and the count returns to zero after a day without one.
  SC_ACTION restarts[] = {{SC_ACTION_RESTART, kRestartDelayMs}, {SC_ACTION_RESTART, kRestartDelayMs},
                          {SC_ACTION_RESTART, kRestartDelayMs}};
  SERVICE_FAILURE_ACTIONSW failureActions{};
  failureActions.dwResetPeriod = kFailureResetSeconds;
  failureActions.cActions = DWORD(std::size(restarts));
  failureActions.lpsaActions = restarts;
  // Restart actions need the right to start the service, which SERVICE_ALL_ACCESS includes. If the
  // setting is refused, installation still goes on.
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions)) {
    std::fprintf(stderr, "veskvpn_service: the restart-on-failure setting was not taken (error %lu)\n", GetLastError());
  }

  if (!StartServiceW(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    return Failed("starting the service");
  }
  return WaitForState(service.get(), SERVICE_RUNNING) ? ERROR_SUCCESS : Failed("waiting for the service to run");
}

DWORD StopService() {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Failed("opening the service manager");
  ScHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
  // A service that was never registered counts as stopped, so this also succeeds before a first
  // installation.
  if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SUCCESS : Failed("opening the service");
  return StopAndWait(service.get());
}

DWORD UninstallService() {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Failed("opening the service manager");
  ScHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SUCCESS : Failed("opening the service");
  // Deleting only marks the entry while the service still runs, so it is stopped first, and a
  // failed stop leaves the registration in place.
  if (const DWORD stopped = StopAndWait(service.get()); stopped != ERROR_SUCCESS) return stopped;
  // An entry already marked counts as deleted; the system removes it once the service has stopped
  // and the last open handle to it is closed.
  return DeleteService(service.get()) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE ? ERROR_SUCCESS
                                                                                          : Failed("deleting the service");
}

}  // namespace vesk::service
