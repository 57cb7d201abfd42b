#include "channels/AppendFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {

std::string AppendFile::open(const std::string& path) {
  close();
  const std::string failed = "Cannot open the " + what_ + " " + path + ": ";
  // Without blocking: a FIFO that no program reads would hold the open for ever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENXIO) return failed + "it is a FIFO that no program reads";
    return failed + std::strerror(errno);
  }
  // Writes wait as usual once the file is open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  path_ = path;
  return {};
}

int AppendFile::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    // After a short write (a full disk) the write of the rest says why it stopped.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string AppendFile::writeError(int code) const {
  return "Cannot write the " + what_ + " " + path_ + ": " + std::strerror(code);
}

std::string AppendFile::write(std::string_view bytes) {
  const int code = writeAll(bytes);
  return code == 0 ? std::string() : writeError(code);
}

std::string AppendFile::writeWhole(std::string_view bytes) {
  struct stat st {};
  const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  const int code = writeAll(bytes);
  if (code == 0) return {};
  // The part that went through is taken back, so that no torn piece is left;
  // the write's own error is what is reported either way.
  const bool takenBack = regular && ::ftruncate(fd_, st.st_size) == 0;
  (void)takenBack;
  return writeError(code);
}

bool AppendFile::empty() const { return ::lseek(fd_, 0, SEEK_END) == 0; }

std::optional<char> AppendFile::lastByte() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
  // The file is open for writing only; its last byte is read through a second
  // descriptor, taken only when it names the same file.
  const int in = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return std::nullopt;
  struct stat inSt {};
  char last = 0;
  const bool read = ::fstat(in, &inSt) == 0 && inSt.st_dev == st.st_dev && inSt.st_ino == st.st_ino &&
                    inSt.st_size > 0 && ::pread(in, &last, 1, inSt.st_size - 1) == 1;
  ::close(in);
  if (!read) return std::nullopt;
  return last;
}

bool AppendFile::atPath() const {
  struct stat open {};
  if (fd_ < 0 || ::fstat(fd_, &open) != 0 || !S_ISREG(open.st_mode)) return true;
  struct stat there {};
  if (::stat(path_.c_str(), &there) != 0) return false;
  return there.st_dev == open.st_dev && there.st_ino == open.st_ino;
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace velmora
