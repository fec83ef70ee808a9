/*
 * Runs v2ray as a child process on a loopback port and keeps its client list in step with the ids
 * a callback supplies. The constructor and reload() post a restart to one supervising thread and
 * wait on its future, so a failure there is rethrown in the caller. A restart writes the document,
 * stops the old child, spawns a new one and polls until the port listens. Between tasks the same
 * thread checks whether the child has died. The mutex guards just the task queue and the stopping
 * flag; shutDown must join the thread before removeFolder deletes the files the child uses.
 */
#include "tools/dev_backend/vless_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "tools/dev_backend/private_file.h"
#include "tools/dev_backend/self_signed_certificate.h"

namespace vesk::dev {
namespace {

using namespace std::chrono_literals;

constexpr auto kCertificateLifetime = std::chrono::hours(24 * 30);
// A sanitizer build on a busy machine starts v2ray slowly; it normally listens within a fraction of a second.
constexpr auto kStartLimit = 20s;
// How long stopChild waits after SIGTERM before it turns to SIGKILL.
constexpr auto kStopLimit = 5s;
constexpr auto kPollInterval = 20ms;

std::string errorText(int error) {
  return std::strerror(error);
}

// A folder can pass the X_OK test too, so the regular-file test is needed to keep folders out.
bool executableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// An absolute or relative path as given, or a bare name looked up on PATH the way a shell would.
std::string findExecutable(const std::string& given) {
  const std::string name = given.empty() ? "v2ray" : given;
  if (name.find('/') != std::string::npos) {
    if (!executableFile(name)) throw std::runtime_error("v2ray: " + name + " is not an executable file");
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The bound is <= so that an empty last entry is still visited: with "/usr/bin:" the second
  // round starts at 9, the string's size, and looks in the current folder.
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    const std::string folder = end == start ? "." : rest.substr(start, end - start);
    if (const std::string candidate = folder + "/" + name; executableFile(candidate)) return candidate;
    start = end + 1;
  }
  throw std::runtime_error("v2ray: " + name +
                           " was not found on PATH (install Debian's v2ray or give its path with --v2ray)");
}

// A port that was free a moment ago; v2ray binds it itself (with SO_REUSEADDR, so a restart gets it back).
uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + errorText(errno));
  // The port stays 0, which asks the kernel to pick one; getsockname then reads back its choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot find a free port on 127.0.0.1: " + errorText(error));
  return ntohs(address.sin_port);
}

// Whether a socket listens on 127.0.0.1:`port`, read from the kernel's table rather than by connecting:
// a probe connection would show in v2ray's log as a failed TLS handshake.
bool listening(uint16_t port) {
  // If the table cannot be opened, the reads fail and the answer is false, so waitUntilListening
  // runs into its deadline.
  std::ifstream table("/proc/net/tcp");
  // On a little-endian machine port 8080 gives "0100007F:1F90".
  char local[32];
  // The kernel prints the address as the number its network-order bytes make on this machine.
  std::snprintf(local, sizeof local, "%08X:%04X", static_cast<unsigned>(htonl(INADDR_LOOPBACK)), port);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;  // TCP_LISTEN
  }
  return false;
}

// Turns a waitpid status into words for the messages: a child killed by SIGKILL reads "signal 9".
std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// `certificateFile` empty: plain ws, no TLS.
std::string serverDocument(uint16_t port, const std::vector<std::string>& ids,
                           const std::string& certificateFile, const std::string& keyFile) {
  // Made an array explicitly, so that with no devices the document holds an empty list and not
  // null.
  nlohmann::ordered_json clients = nlohmann::ordered_json::array();
  for (const std::string& id : ids) clients.push_back({{"id", id}});
  nlohmann::ordered_json stream = {{"network", "ws"},
                                   {"security", certificateFile.empty() ? "none" : "tls"},
                                   {"wsSettings", {{"path", VlessServer::kWsPath}}}};
  if (!certificateFile.empty()) {
    stream["tlsSettings"] = {{"serverName", VlessServer::kServerName},
                             {"certificates", {{{"certificateFile", certificateFile}, {"keyFile", keyFile}}}}};
  }
  const nlohmann::ordered_json document = {
      // No access log: it would name every page the developer opens through the tunnel.
      {"log", {{"loglevel", "warning"}, {"access", "none"}}},
      {"inbounds",
       {{{"tag", "vless-in"},
         {"listen", VlessServer::kAddress},
         {"port", port},
         {"protocol", "vless"},
         {"settings", {{"clients", clients}, {"decryption", "none"}}},
         {"streamSettings", stream}}}},
      {"outbounds",
       {{{"tag", "direct"}, {"protocol", "freedom"}, {"sendThrough", VlessServer::kSendThrough}}}}};
  return document.dump(2) + "\n";
}

}  // namespace

VlessServer::VlessServer(VlessServerOptions options, ClientIds clients)
    : options_(std::move(options)), clients_(std::move(clients)) {
  // Runs before anything is created, so a missing v2ray throws with nothing to tidy up.
  executable_ = findExecutable(options_.v2rayPath);
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so afterwards this string
  // is the folder's real name.
  std::string folderTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-vless-XXXXXX";
  if (!::mkdtemp(folderTemplate.data())) {  // mode 0700
    throw std::runtime_error("cannot create a private folder " + folderTemplate + ": " + errorText(errno));
  }
  folder_ = folderTemplate;
  keyPath_ = folder_ + "/key.pem";
  documentPath_ = folder_ + "/server.json";
  ownCertificatePath_ = folder_ + "/certificate.pem";
  // The destructor does not run when a constructor throws, so the catch block has to stop the
  // thread and remove the folder itself. Destroying a thread that is still joinable would end the
  // process.
  try {
    if (options_.tls) {
      const SelfSignedCertificate certificate =
          SelfSignedCertificate::make(kServerName, kAddress, kCertificateLifetime);
      writePrivateFile(keyPath_, certificate.privateKeyPem);
      writePublicFile(ownCertificatePath_, certificate.certificatePem);
      certificatePath_ = ownCertificatePath_;
      if (!options_.certificateOut.empty()) {
        // The exported copy is for clients; restart() keeps giving v2ray the one in the private
        // folder, so a changed or deleted copy does not affect later restarts.
        writePublicFile(options_.certificateOut, certificate.certificatePem);
        certificatePath_ = options_.certificateOut;
      }
    }
    // Chosen once and reused by each restart, so clients can keep the same address after a reload.
    port_ = freeLoopbackPort();
    // Started after the paths and the port are set, because the tasks on this thread read them
    // without the lock.
    supervisor_ = std::thread([this] { superviseLoop(); });
    // get() waits for the first start and rethrows its error here, which leads to the cleanup
    // below.
    post([this] { restart(); }).get();
  } catch (...) {
    shutDown();
    removeFolder();
    throw;
  }
}

VlessServer::~VlessServer() {
  shutDown();
  removeFolder();
}

void VlessServer::reload() {
  post([this] { restart(); }).get();
}

// Queues work for the supervising thread. The packaged task stores a thrown exception in the
// future, so it reaches whoever calls get() and does not end the supervisor.
std::future<void> VlessServer::post(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard lock(mutex_);
    // Checked under the same lock that shutDown takes, so no task can enter the queue after the
    // loop has seen it empty and left; its future would never become ready.
    if (stopping_) throw std::runtime_error("the VLESS server is stopping");
    tasks_.push_back(std::move(packaged));
  }
  wake_.notify_one();
  return done;
}

void VlessServer::superviseLoop() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock lock(mutex_);
      // Nothing signals the child's death, so the wait also ends after 500 ms without work, which
      // lets noticeExit look.
      wake_.wait_for(lock, 500ms, [this] { return stopping_ || !tasks_.empty(); });
      // The queue is tested before the stopping flag, so tasks accepted before shutDown still run
      // and their callers are released.
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else if (stopping_) {
        break;
      }
    }
    // The task runs outside the lock; a restart can take many seconds and must not block post().
    // An empty task means the wait timed out.
    if (task.valid())
      task();
    else
      noticeExit();
  }
  // The child is stopped on the thread that forked it, before that thread ends.
  stopChild();
}

void VlessServer::shutDown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // Not joinable when the constructor failed before starting the thread. Once join returns, the
  // child has been stopped and reaped.
  if (supervisor_.joinable()) supervisor_.join();
}

void VlessServer::removeFolder() {
  if (folder_.empty()) return;
  // rmdir removes just an empty folder, so the files go first. Without TLS the key and certificate
  // were never written, and unlink simply fails for them.
  for (const std::string& file : {keyPath_, documentPath_, ownCertificatePath_}) ::unlink(file.c_str());
  ::rmdir(folder_.c_str());
}

void VlessServer::restart() {
  // Written before the old child is stopped: if reading the ids or writing the file throws, the
  // running server carries on with its old list.
  writePrivateFile(documentPath_,
                   serverDocument(port_, clients_(), options_.tls ? ownCertificatePath_ : std::string(), keyPath_));
  // The old child must be gone before the next one starts, since both bind the same port.
  stopChild();
  spawn();
  waitUntilListening();
}

void VlessServer::spawn() {
  std::vector<std::string> arguments = {executable_, "-config", documentPath_};
  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which must stay unchanged until exec. Both
  // vectors are built before the fork because allocating memory in the child is not
  // async-signal-safe.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + errorText(errno));
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  rlimit files{};
  // Upper bound for the fallback loop in the child, worked out before the fork. An unreadable,
  // unlimited or larger limit is capped at 65536.
  const int lastFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                         ? static_cast<int>(files.rlim_cur)
                         : 65536;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the backend died before the signal was armed
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the backend blocks SIGTERM for its signal thread
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    // v2ray's messages are log lines: the backend's standard output keeps only its own announcements.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // The HTTP library's sockets are not close-on-exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Marks the descriptors and does not close them, so the report pipe still works if exec
      // fails.
      for (int fd = 3; fd < lastFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execv(argv[0], argv.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  // Kept before the closes below can change errno. The parent must close its write end, or the
  // read would wait forever for the end of the pipe.
  const int forkError = errno;
  ::close(report[1]);
  if (devNull >= 0) ::close(devNull);
  if (pid < 0) {
    ::close(report[0]);
    throw std::runtime_error("fork: " + errorText(forkError));
  }
  int execError = 0;
  ssize_t got;
  // Blocks until the child has either run exec, which gives 0 bytes, or failed and sent its errno.
  do {
    got = ::read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The failed child is reaped here and child_ is left at -1, so stopChild and noticeExit have
  // nothing to act on.
  if (got == static_cast<ssize_t>(sizeof execError)) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot run " + executable_ + ": " + errorText(execError));
  }
  child_ = pid;
}

void VlessServer::waitUntilListening() {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    int status = 0;
    // Tested before the port, so a child that quits at once is reported with its exit status and
    // not as a timeout. waitpid has reaped it, so child_ is cleared.
    if (::waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      throw std::runtime_error(executable_ + " ended during its start (" + exitText(status) +
                               "); its messages are above");
    }
    if (listening(port_)) return;
    if (std::chrono::steady_clock::now() > deadline) {
      stopChild();
      throw std::runtime_error(executable_ + " did not listen on 127.0.0.1:" + std::to_string(port_) +
                               " within " + std::to_string(kStartLimit.count()) + " s");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Leaves no child behind and sets child_ to -1, so a second call does nothing and no signal goes
// to a process id the system may have reused.
void VlessServer::stopChild() {
  if (child_ <= 0) return;
  ::kill(child_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  // 0 means the child is still running. The call that returns its id also reaps it, so no zombie
  // remains.
  while (::waitpid(child_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  child_ = -1;
}

void VlessServer::noticeExit() {
  int status = 0;
  // waitpid gives 0 while the child runs, so the usual round ends here. The child is not started
  // again; a later reload() does that.
  if (child_ <= 0 || ::waitpid(child_, &status, WNOHANG) != child_) return;
  child_ = -1;
  std::cerr << "dev-backend: v2ray ended by itself (" << exitText(status)
            << "); the VLESS server is down until the next device is added\n";
}

}  // namespace vesk::dev
