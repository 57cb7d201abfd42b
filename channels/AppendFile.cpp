#include "channels/AppendFile.hpp"

#include <cerrno>
#include <cstring>

namespace velmora {

std::string AppendFile::open(const std::string& path) {
  close();
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return "Cannot open the " + what_ + " " + path + ": " + std::strerror(errno);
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
