#pragma once

// A Windows machine in memory: interface, adapter and route tables, a registry key, an environment,
// files, processes whose behaviour a test scripts, a message queue, and a clock that the waits
// advance. Every process creation and every system call is journaled.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/controller/system_api.h"

namespace vesk::testing {

namespace ctl = vesk::controller;

inline constexpr std::uint64_t kNever = UINT64_MAX;
// How long an unscripted command ("cmd.exe /c ...") runs: longer than one pumping slice, so a wait
// for it dispatches messages as it does on Windows.
inline constexpr std::uint64_t kCommandRunMs = 100;

// How a created process behaves. Commands end after kCommandRunMs by default; other processes (the
// cores) run until they are terminated. As on Windows, the adapter a core made goes away with it
// (and the routes through it), and the files it inherited stay open until it has ended.
struct ProcessScript {
  bool failCreate = false;
  // Ends by itself this long after it was created (kNever: only when terminated).
  std::uint64_t runMs = kNever;
  std::uint32_t exitCode = 0;
  // Ends with exitCode when its exit code has been asked for this many times.
  std::optional<int> exitAfterPolls;
  // Puts `adapter` into the interface table when its exit code has been asked for this many times.
  std::optional<int> adapterAfterPolls;
  // Puts `adapter` into the interface table this long after the process was created.
  std::optional<std::uint64_t> adapterAfterMs;
  ctl::InterfaceRow adapter;
  // A terminated process ends this long after TerminateProcess (kNever: not at all).
  std::uint64_t endsAfterTerminateMs = 0;
  // Run when the process is created, after the built-in effects of route and netsh commands.
  std::function<void()> onStart;
  // Written to its standard output once it runs, when that is the inherited write end of a pipe
  // (CreateOutputPipe). As on Windows, what the pipe's buffer cannot take waits until it is read,
  // and the process does not end before it has written everything.
  std::string output;
  // The loopback port it listens on while it runs: LoopbackPortAccepts finds it open from the
  // listensAfterChecks-th check of that port on.
  std::optional<std::uint16_t> listensOn;
  int listensAfterChecks = 1;
};

struct SimLaunch {
  // As cmd.exe would read it: "cmd.exe /c route add ..." for the system's cmd.exe run with /d /s /c,
  // its route.exe and netsh.exe named by their full paths; any other line as it was given.
  std::wstring commandLine;
  std::wstring rawCommandLine;
  std::optional<std::wstring> applicationName;
  bool inheritHandles = false;
  std::uint32_t creationFlags = 0;
  std::optional<std::wstring> environment;
  std::optional<std::wstring> currentDirectory;
  ctl::StartupInfo startupInfo;
  ctl::Handle process = ctl::kNoHandle;
};

struct SimRegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

class SimulatedWindows final : public ctl::SystemApi {
 public:
  SimulatedWindows();

  // --- the machine, set up and inspected by tests ---
  std::vector<ctl::InterfaceRow> interfaces;
  std::vector<ctl::AdapterRecord> adapters;
  std::vector<ctl::ForwardRow> routes;
  std::optional<std::uint32_t> bestInterface;
  std::uint32_t adaptersBufferNeeded = 2000;
  std::map<std::wstring, SimRegistryValue> internetSettings;
  bool internetSettingsKeyExists = true;
  std::vector<std::wstring> environment;
  std::wstring modulePath = L"C:\\Program Files\\VeskVPN\\veskvpn_app.exe";
  std::wstring systemDirectory = L"C:\\Windows\\system32";
  std::wstring programData = L"C:\\ProgramData";
  std::wstring userSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  // The host runs with administrator rights. Without them, as on Windows, nothing inside a folder that
  // CreateProtectedDirectory protected can be read, written, moved or deleted, and no folder can be
  // protected.
  bool elevated = true;
  // Folders that are reparse points (mount points, junctions): CreateProtectedDirectory refuses them.
  std::set<std::wstring> reparsePoints;
  // Folders whose owner and DACL CreateProtectedDirectory set.
  std::set<std::wstring> protectedFolders;
  // Runs at the start of every MoveFileExW (a test throws from it to end the host mid-write).
  std::function<void(const std::wstring& from, const std::wstring& to)> beforeMove;
  std::set<std::wstring> folders;
  std::map<std::wstring, std::string> files;
  bool routeApiPresent = true;
  // Error number that CreateIpForwardEntry2 answers; 0 adds the row.
  std::uint32_t createForwardError = 0;
  // Interfaces (LUIDs) without IPv6 bound: an IPv6 route onto one is refused with ERROR_NOT_FOUND, as is
  // one onto an interface that is not there.
  std::set<std::uint64_t> interfacesWithoutIpv6;
  bool routeCommandWorks = true;
  // "route delete" removes what it names; false: it exits having removed nothing.
  bool routeDeleteWorks = true;
  bool netshRouteWorks = true;
  // Names of SystemApi calls that fail (e.g. "GetIfTable2").
  std::set<std::string> failingCalls;

  std::uint64_t nowMs = 0;
  std::vector<std::string> calls;
  std::vector<SimLaunch> launches;
  std::vector<ctl::ForwardRow> createdForwardRows;
  std::vector<ctl::ForwardRow> deletedForwardRows;
  int registryWrites = 0;
  int badCloses = 0;
  int dispatchedMessages = 0;
  // A WM_QUIT posted and not yet taken off the queue: its exit code.
  std::optional<int> pendingQuit;

  // Scripts a process: the first script whose needle the command line contains applies.
  void Script(const std::wstring& needle, ProcessScript script);
  // Delivers a message to the thread's queue at the given time; dispatching runs `handler`.
  void PostMessageAt(std::uint64_t dueMs, std::function<void()> handler);

  // The host process ends (a crash, a kill): every handle it held closes, and the job it made ends
  // the processes in it.
  void EndHost();

  // Brings the machine up to nowMs: adapters that are due appear, ended processes take theirs away
  // and let go of the files they inherited. Every system call does this first.
  void Settle();

  // A program of someone else's, running from `image` until it is terminated; its process id.
  std::uint32_t RunProgram(const std::wstring& image);

  // Command lines of every created process, in order; only those starting with "cmd.exe /c ".
  std::vector<std::wstring> CommandLines() const;
  std::vector<std::wstring> HiddenCommands() const;
  // Command lines of the processes created that are no commands (the cores), in order.
  std::vector<std::wstring> CoreCommandLines() const;
  std::size_t OpenHandleCount() const;
  bool IsHandleOpen(ctl::Handle handle) const;
  bool HasEnded(ctl::Handle process) const;
  std::uint64_t EndTimeOf(ctl::Handle process) const;
  // Helpers that build the machine.
  ctl::InterfaceRow& AddInterface(std::uint32_t index, const std::wstring& alias, const std::wstring& description,
                                  std::uint32_t operStatus);
  void AddDefaultRoute(std::uint32_t index, const std::wstring& nextHop, std::uint32_t metric);
  std::optional<std::wstring> RegistryText(const std::wstring& name) const;
  std::optional<std::uint32_t> RegistryDword(const std::wstring& name) const;
  void SetRegistryText(const std::wstring& name, const std::wstring& text, std::uint32_t type = 1);
  void SetRegistryDword(const std::wstring& name, std::uint32_t value);

  // --- SystemApi ---
  std::uint32_t ConvertInterfaceAliasToLuid(const std::wstring& alias, std::uint64_t& luid) override;
  std::uint32_t ConvertInterfaceLuidToIndex(std::uint64_t luid, std::uint32_t& index) override;
  std::uint32_t GetIfTable2(std::vector<ctl::InterfaceRow>& rows) override;
  std::uint32_t GetIfEntry2(ctl::InterfaceRow& row) override;
  std::uint32_t GetBestInterface(const ctl::Ipv4Address& destination, std::uint32_t& index) override;
  std::uint32_t GetAdaptersAddresses(std::uint32_t flags, std::uint32_t& bufferSize,
                                     std::vector<ctl::AdapterRecord>& adapters) override;
  std::uint32_t GetIpForwardTable2(std::vector<ctl::ForwardRow>& rows) override;
  std::uint32_t GetIpv6ForwardTable2(std::vector<ctl::ForwardRow>& rows) override;
  bool InitializeIpForwardEntry(ctl::ForwardRow& row) override;
  std::uint32_t CreateIpForwardEntry2(const ctl::ForwardRow& row) override;
  std::uint32_t DeleteIpForwardEntry2(const ctl::ForwardRow& row) override;
  std::uint32_t RegOpenKeyExW(const std::wstring& subKey, ctl::Handle& key) override;
  std::uint32_t RegQueryValueExW(ctl::Handle key, const std::wstring& name, std::uint32_t bufferSize,
                                 std::uint32_t& type, std::vector<std::uint8_t>& data) override;
  std::uint32_t RegSetValueExW(ctl::Handle key, const std::wstring& name, std::uint32_t type,
                               const std::vector<std::uint8_t>& data) override;
  std::uint32_t RegDeleteValueW(ctl::Handle key, const std::wstring& name) override;
  std::uint32_t RegCloseKey(ctl::Handle key) override;
  bool SendNotifyMessageW(std::uint32_t message, const std::wstring& text) override;
  bool InternetSetOptionW(std::uint32_t option) override;
  bool GetEnvironmentStringsW(std::wstring& block) override;
  std::uint32_t GetFileAttributesW(const std::wstring& path) override;
  ctl::Handle CreateFileW(const std::wstring& path, std::uint32_t access, std::uint32_t shareMode,
                          std::uint32_t disposition, bool inheritable) override;
  bool WriteFile(ctl::Handle file, const void* data, std::uint32_t size, std::uint32_t& written) override;
  bool CreateOutputPipe(std::uint32_t bufferBytes, ctl::Handle& readEnd, ctl::Handle& writeEnd) override;
  bool ReadAvailable(ctl::Handle readEnd, std::size_t maxBytes, std::string& data) override;
  bool LoopbackPortAccepts(std::uint16_t port, std::uint32_t timeoutMs) override;
  bool CreateProcessW(const std::wstring* applicationName, const std::wstring& commandLine, bool inheritHandles,
                      std::uint32_t creationFlags, const std::wstring* environment,
                      const std::wstring* currentDirectory, const ctl::StartupInfo& startupInfo,
                      ctl::ProcessInformation& processInformation) override;
  std::uint32_t ResumeThread(ctl::Handle thread) override;
  ctl::Handle CreateKillOnCloseJob() override;
  bool AssignProcessToJobObject(ctl::Handle job, ctl::Handle process) override;
  std::wstring GetSystemDirectoryW() override;
  std::uint32_t GetProcessId(ctl::Handle process) override;
  ctl::Handle OpenProcess(std::uint32_t processId) override;
  bool GetProcessCreationTime(ctl::Handle process, std::uint64_t& creationTime) override;
  std::wstring QueryFullProcessImageNameW(ctl::Handle process) override;
  std::wstring GetProgramDataFolder() override;
  std::wstring GetCurrentUserSid() override;
  bool IsProcessElevated() override;
  bool CreateProtectedDirectory(const std::wstring& path) override;
  bool FlushFileBuffers(ctl::Handle file) override;
  bool MoveFileExW(const std::wstring& from, const std::wstring& to) override;
  bool DeleteFileW(const std::wstring& path) override;
  std::uint32_t ReadWholeFile(const std::wstring& path, std::size_t maxBytes, std::string& content) override;
  std::uint64_t GetSystemTimeAsFileTime() override;
  // A process' creation time as GetProcessCreationTime gives it.
  std::uint64_t CreationTimeOf(ctl::Handle process) const;
  bool GetExitCodeProcess(ctl::Handle process, std::uint32_t& exitCode) override;
  bool TerminateProcess(ctl::Handle process, std::uint32_t exitCode) override;
  bool CloseHandle(ctl::Handle handle) override;
  std::uint32_t GetModuleFileNameW(std::uint32_t bufferChars, std::wstring& path) override;
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t timeoutMs, std::uint32_t wakeMask) override;
  std::uint32_t WaitForSingleObject(ctl::Handle handle, std::uint32_t timeoutMs) override;
  // nowMs: the clock that the waits advance.
  std::uint64_t GetTickCount64() override;
  // As Windows does: a posted quit is taken only once no other message is due.
  ctl::PeekedMessage PeekAndDispatchMessage(int& quitExitCode) override;
  void PostQuitMessage(int exitCode) override;

 private:
  enum class Kind { kProcess, kThread, kFile, kKey, kJob, kPipeRead, kPipeWrite };
  struct OpenHandle {
    Kind kind;
    std::wstring file;        // kFile
    std::uint64_t processId;  // kProcess; the pipe's number for kPipeRead and kPipeWrite
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    bool inheritable = false;
    std::vector<std::uint64_t> jobProcesses{};  // kJob
  };
  struct Process {
    ProcessScript script;
    // As QueryFullProcessImageNameW names it: the application name, else the command line's program.
    std::wstring image;
    std::uint64_t createdAt = 0;
    std::uint64_t endTime = kNever;
    std::uint32_t exitCode = 0;
    int polls = 0;
    bool adapterShown = false;
    bool settled = false;  // ended, and what it held is gone
    bool suspended = false;
    bool terminated = false;
    bool blockedOnOutput = false;
    std::vector<OpenHandle> inheritedFiles;
    // The pipe its standard output goes to, and what it has still to write there.
    std::optional<std::uint64_t> outputPipe;
    std::string pendingOutput;
    int portChecks = 0;
  };
  struct Pipe {
    std::string data;
    std::size_t capacity = 0;
  };
  struct Message {
    std::uint64_t due = 0;
    std::function<void()> handler;
  };

  bool Fails(const char* call);
  ctl::Handle NewHandle(OpenHandle handle);
  const ProcessScript* FindScript(const std::wstring& commandLine) const;
  std::wstring AsCmdReadsIt(const std::wstring* applicationName, const std::wstring& commandLine) const;
  void EndJob(const OpenHandle& job);
  void ApplyCommandEffects(const std::wstring& command);
  Process* ProcessOf(ctl::Handle handle);
  const Process* ProcessOf(ctl::Handle handle) const;
  void ShowAdapter(Process& process);
  // A file open for writing (or reading) by a handle or a running process refuses a new opening
  // whose access its share mode does not allow, and the other way round.
  bool SharingViolation(const std::wstring& path, std::uint32_t access, std::uint32_t share) const;
  bool IsFileOpen(const std::wstring& path) const;
  // Moves what a running process has to write into its pipe, as far as the buffer takes it.
  void WriteOutput(Process& process);
  bool PipeHasWriter(std::uint64_t pipe) const;
  const ctl::InterfaceRow* InterfaceWithAlias(const std::wstring& alias) const;
  // Inside a protected folder while the host has no administrator rights.
  bool Denied(const std::wstring& path) const;

  std::vector<std::pair<std::wstring, ProcessScript>> scripts_;
  std::map<ctl::Handle, OpenHandle> handles_;
  std::map<std::uint64_t, Process> processes_;
  std::map<std::uint64_t, Pipe> pipes_;
  std::uint64_t nextPipe_ = 1;
  std::map<ctl::Handle, std::uint64_t> processIds_;
  std::vector<Message> messages_;
  ctl::Handle nextHandle_ = 0x100;
  std::uint64_t nextProcessId_ = 1;
};

}  // namespace vesk::testing
