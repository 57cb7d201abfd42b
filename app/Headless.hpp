// The program without a display: the instrument cycle with the readings log,
// the bus trace and SCPI on the event loop of Qt Core, and no window, no X
// and no Wayland. Start-up failures go to standard error; SIGTERM, SIGINT and
// SIGHUP run the same shutdown as the windowed program (configuration saved
// with its window places as they were, potentiometer stored, device closed).
// Depends on app/Application, app/EventLoop, app/CmdWords and Qt Core.
#pragma once

#include <functional>
#include <string>

#include "app/CmdWords.hpp"
#include "usb/FtDriver.hpp"

namespace velmora {

// Runs until a signal ends it. Exit status as the command line's: 0 normal
// end, 1 start-up aborted (a failed step), 2 a port or file that could not
// be opened (dropNewTrace then removes a trace file this run created).
int runHeadless(int argc, char** argv, const Options& options, FtDriver& driver, bool simulated,
                const std::string& commandLine, const std::function<void()>& dropNewTrace);

}  // namespace velmora
