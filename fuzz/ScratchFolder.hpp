// A private folder for a fuzz target's files, made on first use under the
// system's temporary folder ($TMPDIR) and removed with everything in it when
// the process exits normally (libFuzzer ends a run through exit()).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace velmora::fuzz {

class ScratchFolder {
 public:
  // The folder, with a "VelmoraCfg" folder inside it that the program's path
  // rule finds beside a program file named "<folder>/Velmora".
  static const std::string& path() {
    static const ScratchFolder folder;
    return folder.path_;
  }

  // Writes a file of the folder anew. The old one is removed first rather than
  // truncated, which on some file systems (ext4) waits for its data to reach the disk.
  static void write(const std::string& name, std::string_view bytes) {
    const std::string file = path() + "/" + name;
    ::unlink(file.c_str());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

 private:
  ScratchFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "velmora-fuzz-XXXXXX").string();
    if (!ec && ::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      if (std::filesystem::create_directory(path_ + "/VelmoraCfg", ec)) return;
      std::filesystem::remove_all(path_, ec);
    }
    std::fprintf(stderr, "cannot make a scratch folder from %s\n", pattern.c_str());
    std::abort();
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::string path_;
};

}  // namespace velmora::fuzz
