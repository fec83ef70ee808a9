/*
 * Writes whole files so that a reader sees the old content or the new, and prepares a private file
 * for a later open. Both write functions go through replaceFile, which fills a randomly named file
 * beside the target, flushes it and renames it into place. preparePrivateFile leaves existing
 * content alone: it creates or checks the file and narrows its mode. Failures surface as
 * std::runtime_error.
 */
#include "tools/dev_backend/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/dev_backend/secrets.h"

namespace vesk::dev {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// A new file that did not exist before, not even as a dangling link.
int createFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot create", path, errno);
  return fd;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// write() may take fewer bytes than asked, so this loops from where the last call stopped; a call
// interrupted by a signal is retried.
bool writeAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

int createPrivateFile(const std::string& path) {
  return createFile(path, kOwnerOnly);
}

void replaceFile(const std::string& path, const std::string& content, mode_t mode) {
  // Kept in the target's directory because rename() cannot cross filesystems.
  const std::string temporary = path + "." + randomHex(8) + ".tmp";
  {
    const Descriptor file(createFile(temporary, mode));
    // fsync before the rename keeps a crash from leaving the final name on content that never
    // reached the disk.
    if (!writeAll(file.get(), content) || ::fsync(file.get()) != 0) {
      // Saved first, since unlink() may overwrite errno.
      const int error = errno;
      ::unlink(temporary.c_str());
      fail("cannot write", temporary, error);
    }
  }
  // rename() replaces a link at `path` itself, never the file it points to.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot write", path, error);
  }
}

}  // namespace

void writePrivateFile(const std::string& path, const std::string& content) {
  replaceFile(path, content, kOwnerOnly);
}

void writePublicFile(const std::string& path, const std::string& content) {
  replaceFile(path, content, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

void preparePrivateFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO at this path from hanging the open; the type check below then rejects
  // it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = createPrivateFile(path);
  if (fd < 0) fail("cannot open", path, errno);
  const Descriptor file(fd);
  struct stat info {};
  // The checks and fchmod use the descriptor, not the path, so they all concern the same file.
  if (::fstat(file.get(), &info) != 0) fail("cannot inspect", path, errno);
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + " is not a regular file");
  if (info.st_uid != ::geteuid()) throw std::runtime_error(path + " belongs to another user");
  // A database left readable by an earlier version is closed to others before it is opened.
  if ((info.st_mode & 07777) != kOwnerOnly && ::fchmod(file.get(), kOwnerOnly) != 0)
    fail("cannot protect", path, errno);
}

}  // namespace vesk::dev
