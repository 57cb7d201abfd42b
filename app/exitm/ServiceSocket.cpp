/*
 * Derives a service's socket path from its instrument's lock path, so both follow one folder rule,
 * and decides which starts take a lock.
 */
#include "app/exitm/ServiceSocket.hpp"

#include <unistd.h>

#include <cstdlib>

#include "app/exitm/InstrumentLock.hpp"

namespace velmora {

std::string serviceSocketPath(const char* runtimeDir, uid_t uid, std::string_view instrument) {
  std::string path = instrumentLockPath(runtimeDir, uid, instrument);
  const std::string lockEnd = ".lock";
  // Swaps the ending only: "Velmora-1000-A7.lock" becomes "Velmora-1000-A7.service.sock".
  path.replace(path.size() - lockEnd.size(), lockEnd.size(), ".service.sock");
  return path;
}

std::string serviceSocketPath(std::string_view instrument) {
  return serviceSocketPath(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), instrument);
}

bool locksInstrument(bool simulated, const std::string& serial) { return !simulated || !serial.empty(); }

}  // namespace velmora
