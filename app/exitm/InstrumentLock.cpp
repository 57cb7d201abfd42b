#include "app/exitm/InstrumentLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/exitm/CopySocket.hpp"

namespace velmora {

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

InstrumentLock::~InstrumentLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool InstrumentLock::take(const std::string& path) {
  if (fd_ >= 0) return true;
  error_.clear();
  // O_NOFOLLOW: a link planted in /tmp by someone else is not followed.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error_ = "cannot lock " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace velmora
