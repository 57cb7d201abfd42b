// Where a service serves the windows of its instrument, and which starts lock one.
#include "app/exitm/ServiceSocket.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/exitm/CopySocket.hpp"
#include "app/exitm/InstrumentLock.hpp"

using namespace velmora;
namespace fs = std::filesystem;

// An instrument's lock, its window copy's socket and its service socket can lie in one folder, so
// their names must differ for the same key.
TEST(ServiceSocket, NamedBesideTheInstrumentsLockAndNeverAsAnotherFile) {
  std::string pattern = (fs::temp_directory_path() / "servicesock-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  // mkdtemp gives the folder to this user alone; with that user's id the paths are expected inside
  // it and not in /tmp.
  const uid_t me = ::getuid();
  const std::string base = dir + "/Velmora-" + std::to_string(me);
  struct Row {
    const char* name;
    std::string instrument;
    std::string expected;
  };
  // Dots and slashes in the key become underscores, so "serial-A.service" gives "serial-A_service"
  // and the ending stays the only part with dots.
  const std::vector<Row> rows = {
      {"a real instrument by serial", "serial-FT4ZX91B", base + "-serial-FT4ZX91B.service.sock"},
      {"a real instrument by place", "place-2", base + "-place-2.service.sock"},
      {"a simulated one named by --serial", "simulated-serial-SIM00001",
       base + "-simulated-serial-SIM00001.service.sock"},
      {"a dot in the serial number is no extension", "serial-A.service", base + "-serial-A_service.service.sock"},
      {"a slash reaches no other folder", "serial-../x", base + "-serial-___x.service.sock"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = serviceSocketPath(dir.c_str(), me, row.instrument);
    EXPECT_EQ(path, row.expected);
    EXPECT_NE(path, instrumentLockPath(dir.c_str(), me, row.instrument));
    // The display's socket name also carries the instrument key, so only the rest of the name
    // keeps the two sockets apart.
    EXPECT_NE(path, instrumentSocketPath(copySocketPath(dir.c_str(), me, ":0"), row.instrument));
  }
  // Without a runtime folder of the user's own: /tmp, as the lock.
  EXPECT_EQ(serviceSocketPath(nullptr, me, "serial-1"),
            "/tmp/Velmora-" + std::to_string(me) + "-serial-1.service.sock");
  fs::remove_all(dir);
}

TEST(ServiceSocket, WhichStartsLockTheirInstrument) {
  struct Row {
    const char* name;
    bool simulated;
    std::string serial;
    bool locks;
  };
  // The rows cover each pairing of real or simulated with an empty or given serial. Only simulated
  // without a serial takes no lock, so several such copies can run side by side.
  const std::vector<Row> rows = {
      {"the setup file's real instrument", false, "", true},
      {"a real instrument named by --serial", false, "FT4ZX91B", true},
      {"a simulated instrument named by --serial", true, "SIM00001", true},
      {"the plain simulated instrument, one per copy", true, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(locksInstrument(row.simulated, row.serial), row.locks);
  }
}
