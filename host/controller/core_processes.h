#pragma once

// The proxy cores in bin\ beside the program: command lines, creation, sing-box's output file,
// the running check and the stop, and the hidden command runner.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/controller/controller_state.h"
#include "host/controller/system_api.h"

namespace vesk::controller {

inline constexpr std::uint16_t kSocksPort = 10808;
inline constexpr std::uint32_t kTun2socksMtu = 1280;
inline constexpr wchar_t kTunnelAlias[] = L"VeskVPN";
inline constexpr std::uint32_t kRunHiddenWaitMs = 20000;
// After TerminateProcess: how long StopAll lets a core take to end before closing its handle.
inline constexpr std::uint32_t kStopCoreWaitMs = 2000;
inline constexpr std::string_view kSingBoxOutputHeader =
    "VeskVPN: sing-box stdout/stderr (native redirect; JSON log.output may duplicate)\r\n";

// Optional SOCKS user name and password for tun2socks' proxy URL; both empty means none.
struct SocksCredentials {
  std::wstring user;
  std::wstring password;
};

// The environment every program the controller starts gets, whatever the user's holds (a variable such as
// XRAY_LOCATION_CONFDIR, V2RAY_*, GODEBUG or a PATH entry of the user's must not steer a core that runs
// with administrator rights): exactly SystemRoot, SystemDrive, windir, ComSpec, PATHEXT, PATH (the
// System32 folder alone), TEMP and TMP (tempFolder) and NO_PROXY=*, all derived from GetSystemDirectoryW.
// Sorted by name without regard to letter case, as Windows requires; each entry ends with a NUL and one
// more NUL ends the block. Entries whose value is unknown are left out: the System32 ones when the folder
// is not a drive path, TEMP and TMP when tempFolder is empty.
std::wstring BuildChildEnvironment(SystemApi& api, const std::wstring& tempFolder);

// The running program's folder without the trailing separator; empty when unknown.
std::wstring ProgramFolder(SystemApi& api);
// ProgramFolder followed by "\bin".
std::wstring BinDir(SystemApi& api);
// binDir\name exists and is no directory.
bool BinFileExists(SystemApi& api, const std::wstring& name);

std::wstring SingBoxCommandLine(const std::wstring& binDir, const std::wstring& configPath);
std::wstring XrayCommandLine(const std::wstring& binDir, const std::wstring& configPath);
// None when the host or the credentials could change the command line: the host must be an IPv4
// address (rewritten canonically) or a name of letters, digits, dots and hyphens; user name and
// password letters and digits only, both given or both empty. An empty host means 127.0.0.1.
std::optional<std::wstring> Tun2socksCommandLine(const std::wstring& binDir, const std::wstring& socksHost,
                                                 const SocksCredentials& credentials = {});

// Each starts the core suspended, puts it in the controller's job (created with the first core),
// writes it into the journal and then lets it run; sets its field on success and leaves it unchanged
// on failure. When the journal cannot be written the suspended core is ended before it ran
// (state.journalWriteFailed tells that failure apart). A configuration path holding
// a double quote is refused. An empty outputPath starts sing-box without redirection.
bool LaunchSingBox(ControllerState& state, SystemApi& api, const std::wstring& binDir,
                   const std::wstring& configPath, const std::wstring& outputPath);
bool LaunchXray(ControllerState& state, SystemApi& api, const std::wstring& binDir, const std::wstring& configPath);
bool LaunchTun2socks(ControllerState& state, SystemApi& api, const std::wstring& binDir,
                     const std::wstring& socksHost, const SocksCredentials& credentials = {});

// Running = GetExitCodeProcess succeeds with STILL_ACTIVE. False without a handle.
bool IsRunning(SystemApi& api, Handle process);
// The exit code of an ended process; 0 without a handle or when it cannot be read.
std::uint32_t ExitCodeOf(SystemApi& api, Handle process);

// The System32 folder's program `name` ("route", "netsh") by its full path, quoted; empty when the
// folder is unknown.
std::wstring SystemProgram(SystemApi& api, std::wstring_view name);
// A command starting with "route " or "netsh ", run with that program's full path through
// RunHiddenCommand; waited for at most 20 s. Any other command is not run.
void RunHidden(SystemApi& api, const std::wstring& command);
// The system's own cmd.exe by its full path (never looked up in the program's folder, the current
// folder or PATH), /d (no AutoRun) /s /c and the command quoted whole, hidden, waited for at most
// waitMs with message pumping; outcome not read. Nothing runs when System32 is unknown.
void RunHiddenCommand(SystemApi& api, const std::wstring& command, std::uint32_t waitMs);

// The pipe a program run for its output writes into, and the slices in which it is drained meanwhile
// (a program whose output fills the pipe would stop until it is read).
inline constexpr std::uint32_t kOutputPipeBytes = 64 * 1024;
inline constexpr std::uint32_t kOutputSliceMs = 100;

// How a program run for its output ended.
struct ProgramOutput {
  // False: it still ran when the wait was over, and was ended then.
  bool ended = false;
  std::uint32_t exitCode = 0;
  // The start of its standard output, at most the bytes asked for; the rest was read and dropped.
  std::string output;
};
// Runs `program` (a full path, started as it is and never looked up) with `arguments` after its quoted
// path: hidden, with the cores' environment, in `currentDirectory`, in the cores' job, its standard
// output into a pipe and NUL for input and errors; no shell. Waits at most waitMs, pumping messages and
// draining the pipe; a program still running then is ended. None when it could not be started.
std::optional<ProgramOutput> RunForOutput(ControllerState& state, SystemApi& api, const std::wstring& program,
                                          const std::wstring& arguments, const std::wstring& currentDirectory,
                                          std::uint32_t waitMs, std::size_t maxBytes);

// TerminateProcess(0), wait up to kStopCoreWaitMs pumping messages, close the handle, clear the field.
// True when the core had ended by then (or there was none).
bool StopCore(SystemApi& api, Handle& process);

}  // namespace vesk::controller
