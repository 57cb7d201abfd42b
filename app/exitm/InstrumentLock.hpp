// One copy per user drives a real instrument, with or without a display:
// every copy on the USB path holds a lock file for that instrument beside
// the copy socket for its whole run (the socket is per display, so a copy
// without windows and a windowed one would not find each other by it). The
// lock is the kernel's: it goes with the process, even after kill -9.
// Depends on POSIX only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// <runtimeDir>/Velmora-<uid>-<instrument>.lock, or the same name in /tmp,
// by the copy socket's rule for the folder. instrument names the device the
// setup file asks for (its serial number, or its place); characters other
// than letters, digits, "-" and "_" become "_", so that no setup text can
// change where the file is.
std::string instrumentLockPath(const char* runtimeDir, uid_t uid, std::string_view instrument);
std::string instrumentLockPath(std::string_view instrument);

// A lock file that goes when its holder ends: the holder removes it while it
// still holds the lock, and a copy that locked a file someone has removed
// meanwhile tries again on the one the name now leads to.
struct LockAttempt {
  int Fd = -1;        // the locked file, when taken
  bool Busy = false;  // another process holds it
  int Error = 0;      // errno of a failure to make or lock the file
};
LockAttempt tryLockFile(const std::string& path);
// Removes the file (if it is still the one locked) and releases the lock.
void releaseLockFile(int fd, const std::string& path);

class InstrumentLock {
 public:
  InstrumentLock() = default;
  ~InstrumentLock();
  InstrumentLock(const InstrumentLock&) = delete;
  InstrumentLock& operator=(const InstrumentLock&) = delete;

  // True when this copy now holds the lock; false when another copy does
  // (or the file cannot be made, which errorText() then says). The holder
  // writes into the file who it is: its process number and whether it runs
  // without a display.
  bool take(const std::string& path, bool headless = false);
  const std::string& errorText() const { return error_; }

  // Who holds the lock file at path, as its holder wrote it.
  struct Holder {
    long Pid = 0;
    bool Headless = false;
    bool operator==(const Holder&) const = default;
  };
  static std::optional<Holder> holderOf(const std::string& path);

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

}  // namespace velmora
