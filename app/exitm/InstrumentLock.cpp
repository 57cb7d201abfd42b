/*
 * Lets one process at a time drive an instrument by holding flock on a file named after it. Since
 * a holder removes the file on release, an attempt locks first and then confirms that the name
 * still leads to the locked file. The holder's process id and mode are written inside, where
 * another copy reads them without the lock. The kernel drops the lock when the process ends, so a
 * file left behind does not block the next copy.
 */
#include "app/exitm/InstrumentLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/exitm/CopySocket.hpp"

namespace velmora {

// The display is left out, so copies on different displays share one lock. With uid 1000 and
// "A/1", "/tmp/Velmora-1000.sock" becomes "/tmp/Velmora-1000-A_1.lock".
std::string instrumentLockPath(const char* runtimeDir, uid_t uid, std::string_view instrument) {
  std::string name;
  for (const char c : instrument.substr(0, 64)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    name += plain ? c : '_';
  }
  std::string path = copySocketPath(runtimeDir, uid, nullptr);
  const std::string socketEnd = ".sock";
  path.replace(path.size() - socketEnd.size(), socketEnd.size(), "-" + name + ".lock");
  return path;
}

std::string instrumentLockPath(std::string_view instrument) {
  return instrumentLockPath(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), instrument);
}

LockAttempt tryLockFile(const std::string& path) {
  // Another round is needed only when the file was replaced during the attempt; after 16 such
  // rounds the lock is reported as busy.
  for (int tries = 0; tries < 16; ++tries) {
    // O_NOFOLLOW: a link planted in /tmp by someone else is not followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {-1, false, errno};
    struct stat mine {};
    if (::fstat(fd, &mine) != 0 || mine.st_uid != ::geteuid()) {
      const int err = errno != 0 ? errno : EPERM;
      ::close(fd);
      return {-1, false, err};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return {-1, true, 0};
      return {-1, false, err};
    }
    // Still the file the name leads to: the holder before us did not remove it
    // between our open and our lock.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
      return {fd, false, 0};
    }
    ::close(fd);
  }
  return {-1, true, 0};
}

// Unlinks while the lock is still held, and only if the name still leads to this file, so a
// successor's file stays.
void releaseLockFile(int fd, const std::string& path) {
  if (fd < 0) return;
  struct stat mine {};
  struct stat named {};
  if (::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
      named.st_ino == mine.st_ino) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

InstrumentLock::~InstrumentLock() { releaseLockFile(fd_, path_); }

bool InstrumentLock::take(const std::string& path, bool headless) {
  if (fd_ >= 0) return true;
  error_.clear();
  const LockAttempt attempt = tryLockFile(path);
  if (attempt.Fd < 0) {
    // A busy lock leaves error_ empty, which tells it apart from a failure.
    if (!attempt.Busy) error_ = "cannot lock " + path + ": " + std::strerror(attempt.Error);
    return false;
  }
  fd_ = attempt.Fd;
  path_ = path;
  // Who drives the instrument, for a copy that finds it taken.
  const std::string who = "pid=" + std::to_string(::getpid()) + " headless=" + (headless ? "1" : "0") + "\n";
  // A failed write is ignored: the lock counts, the text only informs.
  if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, who.data(), who.size(), 0);
  return true;
}

std::optional<InstrumentLock::Holder> InstrumentLock::holderOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char text[64] = {};
  // One byte less than the buffer keeps the text zero-terminated for sscanf.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  Holder h;
  int headless = 0;
  if (std::sscanf(text, "pid=%ld headless=%d", &h.Pid, &headless) != 2 || h.Pid <= 0) return std::nullopt;
  h.Headless = headless != 0;
  return h;
}

}  // namespace velmora
