// A file the program keeps adding to (the readings log, the bus trace): opened
// for appending, so that nothing written before is lost, and handed to the
// system with every write, so that a crash loses at most the piece being
// written. Messages name the file by what it is, e.g. "readings log" or
// "trace file".
// Depends on the standard library and POSIX file calls only.
#pragma once

#include <optional>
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
  // Appends the bytes. Empty text, else
  // "Cannot write the <what> <path>: <reason>"; the file stays open and may
  // keep the part that went through.
  std::string write(std::string_view bytes);
  // Appends the bytes whole or not at all: a write that cannot complete (a
  // full disk) is cut back off a regular file, which then ends where it ended
  // before. Empty text, or the error text of write().
  std::string writeWhole(std::string_view bytes);
  // True when the open file holds nothing yet.
  bool empty() const;
  // The last byte of the open file when it is a regular file that can be
  // read; nothing for an empty, write-only or unreadable file, a FIFO or a device.
  std::optional<char> lastByte() const;
  // Whether the path still leads to the open file: false once a regular file
  // was removed, moved away (a log rotation) or replaced by another file
  // there. Always true for a FIFO or a device, and for a closed file.
  bool atPath() const;
  void close();
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  // 0, or the error number of the write that failed.
  int writeAll(std::string_view bytes);
  std::string writeError(int code) const;

  std::string what_;
  int fd_ = -1;
  std::string path_;
};

}  // namespace velmora
