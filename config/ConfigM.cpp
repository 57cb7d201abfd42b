#include "config/ConfigM.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

constexpr std::int32_t kMinSize = 500;  // twips of a window kept on screen, and its least size
constexpr const char* kEol = "\r\n";

enum class Section { None, Windows, OnTop, Gain };

Section sectionOf(std::string_view header) {
  if (containsNoCase(header, "[PGRP]")) return Section::Gain;
  if (containsNoCase(header, "[VELMORA]")) return Section::OnTop;
  if (containsNoCase(header, "[WINDOWS]")) return Section::Windows;
  return Section::None;
}

// Writes all of data, going on after short writes and interruptions.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Opens a new file beside path that no one else holds; -1 with errno set.
int openTemporary(const std::string& path, std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string saveFailureText(const SaveFailure& failure) {
  return "Error Saving Configuration File.\n" + failure.Path + "\n" + std::to_string(failure.ErrorNumber);
}

std::int32_t placeOnScreen(std::int32_t p, double s) {
  if (p < 0) return 0;
  if (p <= s - kMinSize) return p;
  if (s > kMinSize) return static_cast<std::int32_t>(roundHalfEven(s - kMinSize));
  return 0;
}

int replaceFile(const std::string& path, std::string_view content) {
  // A file the user made read-only is not replaced behind their back: the
  // save fails as a write into it would, and the file stays as it is.
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (exists && (old.st_mode & 0222) == 0) return EACCES;
  if (exists && ::access(path.c_str(), W_OK) != 0) return errno;
  std::string tmp;
  const int fd = openTemporary(path, tmp);
  if (fd < 0) return errno;
  // The new file takes the old one's permissions; a first file gets 0666 less the umask.
  bool ok = writeAll(fd, content);
  if (ok && exists) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable; the file is already in place if this fails.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

void sbrSaveOnTop(std::ostream& file, const OnTopMenu& onTop) {
  file << "[Velmora]" << kEol;
  file << "OnTop =       " << (onTop.Checked() ? "-1" : "0") << kEol;
  file << kEol;
}

void sbrLoadOnTop(std::string_view line, OnTopMenu& onTop) {
  if (!startsWithNoCase(line, "ONTOP")) return;
  std::array<double, 17> values{};  // indices 1..16
  if (fntParseValues(line, values, 16) == 1 && values[1] < 0) onTop.sbrToggleOnTop();
}

ConfigM::ConfigM(const PathRule& paths, ConfigForm& mainForm, ConfigForm& helpForm, const ScreenTwips& screen,
                 OnTopMenu& onTop, PgrpM& pgrp)
    : paths_(paths), mainForm_(mainForm), helpForm_(helpForm), screen_(screen), onTop_(onTop), pgrp_(pgrp) {}

std::string ConfigM::fntCfgPath() const { return paths_.fntCfgPath(); }

void ConfigM::sbrSaveForm(std::ostream& file, std::string_view name, const ConfigForm& form, std::int16_t count) const {
  file << name << " = " << ((name == "VelmoraF" || form.Visible()) ? "1" : "0");
  if (count >= 1) file << ", " << std::to_string(placeOnScreen(form.Top(), screen_.Height()));
  if (count >= 2) file << ", " << std::to_string(placeOnScreen(form.Left(), screen_.Width()));
  if (count >= 3) file << ", " << std::to_string(std::max(form.Height(), kMinSize));
  if (count >= 4) file << ", " << std::to_string(std::max(form.Width(), kMinSize));
  file << kEol;
}

void ConfigM::sbrSaveWindows(std::ostream& file) const {
  file << "[WINDOWS]" << kEol;
  sbrSaveForm(file, "VelmoraF", mainForm_, 2);
  sbrSaveForm(file, "HelpF", helpForm_, 4);
  file << kEol;
}

std::string ConfigM::cfgText() const {
  std::ostringstream out;
  sbrSaveWindows(out);
  sbrSaveOnTop(out, onTop_);
  pgrp_.sbrSavePotPos(out);
  return out.str();
}

std::optional<SaveFailure> ConfigM::SbrSave() {
  const std::string path = fntCfgPath();
  const int err = replaceFile(path, cfgText());
  if (err != 0) return SaveFailure{path, err};
  return std::nullopt;
}

void ConfigM::sbrApplyForm(std::string_view line, ConfigForm& form, std::int16_t count) {
  // The fields are decoded and applied one by one, so that a value outside 16
  // bits ends the load with the fields before it applied.
  std::string_view rest = valueText(line);
  const bool isMain = &form == &mainForm_;
  for (int position = 0; position <= count; ++position) {
    const std::string_view field = nextValueToken(rest);
    if (field.empty()) continue;  // the values are used up
    const std::int32_t value = toInt16(numericValue(field));
    switch (position) {
      case 0:
        // The main window's flag is always 1 and means nothing.
        if (isMain) break;
        if (value != 0) {
          form.show();
        } else {
          form.hide();
        }
        break;
      case 1: form.setTop(placeOnScreen(value, screen_.Height())); break;
      case 2: form.setLeft(placeOnScreen(value, screen_.Width())); break;
      case 3: form.setHeight(std::max(value, kMinSize)); break;
      case 4: form.setWidth(std::max(value, kMinSize)); break;
      default: break;
    }
  }
}

void ConfigM::sbrLoadForm(std::string_view line) {
  if (startsWithNoCase(line, "VELMORAF")) {
    sbrApplyForm(line, mainForm_, 2);
  } else if (startsWithNoCase(line, "HELPF")) {
    sbrApplyForm(line, helpForm_, 4);
  }
}

void ConfigM::SbrLoad() {
  // Any failure ends the load quietly; what was applied before stays applied.
  try {
    const std::string path = fntCfgPath();
    if (std::filesystem::is_directory(path)) return;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return;
    Section section = Section::None;
    // Bare line feeds end lines too: the file may be edited by hand on this system.
    CrLineReader reader(file, CrLineReader::LineEnds::AlsoLineFeed);
    std::string raw;
    while (reader.next(raw)) {
      const std::string_view line = trimBlanks(raw);
      if (!line.empty() && line.front() == '[') {
        section = sectionOf(line);
        continue;
      }
      switch (section) {
        case Section::Windows: sbrLoadForm(line); break;
        case Section::OnTop: sbrLoadOnTop(line, onTop_); break;
        case Section::Gain: pgrp_.sbrLoadPotPos(line); break;
        case Section::None: break;
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace velmora
