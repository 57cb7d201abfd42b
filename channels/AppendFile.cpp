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
  std::FILE* file = ::fdopen(fd, "ab");
  if (file == nullptr) {
    const int code = errno;
    ::close(fd);
    return failed + std::strerror(code);
  }
  file_ = file;
  path_ = path;
  return {};
}

std::string AppendFile::write(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() && std::fflush(file_) == 0) return {};
  const int code = errno;
  std::clearerr(file_);
  return "Cannot write the " + what_ + " " + path_ + ": " + (code != 0 ? std::strerror(code) : "write failed");
}

bool AppendFile::empty() const { return std::fseek(file_, 0, SEEK_END) == 0 && std::ftell(file_) == 0; }

void AppendFile::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace velmora
