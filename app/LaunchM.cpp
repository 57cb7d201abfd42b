#include "app/LaunchM.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include "sim/Scene.hpp"
#include "sim/SimDriver.hpp"
#if VELMORA_HAVE_LIBFTDI
#include "usb/LibFtdiDriver.hpp"
#endif

namespace velmora {

DriverChoice fntChooseDriver(const Options& options) {
  DriverChoice choice;
  if (options.simulate) {
    choice.Simulated = true;
    if (options.sceneFile.empty()) {
      choice.Driver = std::make_unique<SimDriver>(Scene::builtIn());
      return choice;
    }
    std::string error;
    std::optional<Scene> scene = Scene::fromFile(options.sceneFile, error);
    if (!scene) {
      choice.Error = "Velmora: " + error;
      return choice;
    }
    choice.Driver = std::make_unique<SimDriver>(std::move(*scene));
    return choice;
  }
#if VELMORA_HAVE_LIBFTDI
  choice.Driver = std::make_unique<LibFtdiDriver>();
#else
  choice.Error = "Velmora: this build has no driver for the real instrument; use --simulate";
#endif
  return choice;
}

std::string TraceFile::open(const std::string& path) {
  close();
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return "Cannot open the trace file " + path + ": " + std::strerror(errno);
  file_ = file;
  path_ = path;
  return {};
}

std::string TraceFile::write(std::span<const std::uint8_t> bytes) {
  if (file_ == nullptr) return "The trace file is not open";
  errno = 0;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() && std::fflush(file_) == 0;
  if (ok) return {};
  const std::string error = "Cannot write the trace file " + path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
  close();
  return error;
}

void TraceFile::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace velmora
