// A file the program keeps adding to (the readings log, the bus trace): opened
// for appending, so that nothing written before is lost, and flushed after
// every write, so that a crash loses at most the piece being written.
// Messages name the file by what it is, e.g. "readings log" or "trace file".
// Depends on the standard library only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora {

class AppendFile {
 public:
  explicit AppendFile(std::string_view what) : what_(what) {}
  ~AppendFile() { close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Empty text on success, else "Cannot open the <what> <path>: <reason>".
  std::string open(const std::string& path);
  // Appends the bytes and flushes. Empty text, else
  // "Cannot write the <what> <path>: <reason>"; the file stays open.
  std::string write(std::string_view bytes);
  // True when the open file holds nothing yet.
  bool empty() const;
  void close();
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  std::string what_;
  std::FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace velmora
