// What the "--" options choose before start-up: the driver (the one place
// where the simulated instrument or the real libftdi1 backend is picked) and
// the bus trace file. Both fail before any window or data file is touched.
// Depends on app/CmdWords, channels/AppendFile, usb/ and sim/.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "app/CmdWords.hpp"
#include "channels/AppendFile.hpp"
#include "usb/FtDriver.hpp"

namespace velmora {

struct DriverChoice {
  std::unique_ptr<FtDriver> Driver;  // null on failure
  bool Simulated = false;
  std::string Error;  // why there is no driver; the program exits with status 2
};

// --simulate: the simulated instrument with the built-in scene; --simulate=FILE:
// with the scene of FILE (a file that cannot be read or parsed gives its
// message, with the line number); otherwise the real FTDI driver.
DriverChoice chooseDriver(const Options& options);

// True when the toolkit should run on its X11 platform ("xcb"): an X display
// is reachable (XWayland on a Wayland session) and the user has not chosen a
// platform with QT_QPA_PLATFORM (qpaPlatform null or empty). Window places,
// keep-on-top and the running-copy search need X11.
bool preferX11(const char* qpaPlatform, bool xDisplayReachable);

// The raw trace of every port-byte stream written, appended to a file and
// flushed after each stream, so that a crash loses nothing already sent.
class TraceFile {
 public:
  TraceFile() = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Empty text on success, else "Cannot open the trace file <path>: <reason>".
  std::string open(const std::string& path);
  // Appends the bytes and flushes. Empty text, or
  // "Cannot write the trace file <path>: <reason>" (the file is then closed).
  std::string write(std::span<const std::uint8_t> bytes);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return file_.path(); }

 private:
  AppendFile file_{"trace file"};
};

}  // namespace velmora
