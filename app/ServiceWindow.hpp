// A window on a running service: when a service (the program without a
// display, e.g. the user unit velmora.service) drives the instrument, a
// windowed start for it shows the main window as a front end of that
// service. The window gets its readings and states from the service's
// socket and sends its commands there (remote/ServiceClient), through the
// same WindowInputs as a window on an instrument of its own. The caption says
// whose it is (" - service, process N"). Closing the window ends only this
// process; the service goes on. The documentation, system information,
// About and trend windows are this process's own (the trend chart from the
// readings the service sends since the window opened); the USB device list
// is the service's and is not shown here. The window's place is not kept.
// Depends on app/QtShell, app/exitm, remote/ServiceClient, frontend/ and Qt Widgets.
#pragma once

#include <functional>

#include "app/CmdWords.hpp"
#include "app/Instrument.hpp"
#include "app/exitm/ExitM.hpp"
#include "remote/ServiceClient.hpp"

namespace velmora {

// Runs the toolkit and the main window on the service client is connected
// to, until the window is closed or a signal ends it; the exit status (0).
// xDisplay: an X display was reached; toolkitUp runs once the toolkit has
// its own connection. exitm serves the running-copy socket, so that another
// start for this instrument brings this window forward. Of the options,
// --trend opens the trend chart here; those that are the instrument's
// (--scpi, --log, --trace, --fast, --high-resolution, --metrics) are the
// service's to choose, and a line on standard error says they are not used.
int runServiceWindow(int argc, char** argv, service::ServiceClient& client, const InstrumentChoice& instrument,
                     const Options& options, ExitM& exitm, bool xDisplay, const std::function<void()>& toolkitUp);

// The options of a windowed start that a window on a service does not use
// ("--scpi --log"), empty when there are none.
std::string unusedOnService(const Options& options);

}  // namespace velmora
