// Where a service (the program without a display) serves windows of its
// instrument, and which starts lock their instrument. The socket is named as
// the instrument's lock is (InstrumentLock), per user and per instrument,
// with ".service.sock" in place of ".lock": in the user's runtime folder when
// it is theirs alone (0700), else in /tmp; the socket itself is 0600 and
// checks its peers (remote/ServiceServer). Only the lock's holder serves it,
// so a socket found there belongs to the copy that drives the instrument.
// Depends on app/exitm/InstrumentLock and POSIX.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace velmora {

// <runtimeDir>/Velmora-<uid>-<instrument>.service.sock (instrument as the lock
// file writes it; a "." never comes from an instrument's name, so the name
// meets no lock or copy socket).
std::string serviceSocketPath(const char* runtimeDir, uid_t uid, std::string_view instrument);
std::string serviceSocketPath(std::string_view instrument);

// A real instrument is locked by the copy that drives it; so is a simulated
// one named by --serial (a service and a window for it are then the same
// instrument). The plain simulated instrument belongs to its own copy: any
// number of them run side by side, and none serves windows.
bool locksInstrument(bool simulated, const std::string& serial);

}  // namespace velmora
