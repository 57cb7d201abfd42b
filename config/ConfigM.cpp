#include "config/ConfigM.hpp"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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

// The file a path names once its symbolic links are followed (at most 40, as
// the system does); a link to nowhere gives the file it would create.
std::string followLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(n));
    if (target.front() != '/') target = (std::filesystem::path(path).parent_path() / target).string();
    path = target;
  }
  return path;
}

// Removes temporary files of saves that were interrupted: those of this
// file's naming (<name>.tmp<pid>-<n>) whose process has ended.
void removeStaleTemporaries(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".tmp";
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) continue;
    const auto digits = [](std::string_view t) {
      return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)) || dash > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlink(entry.path().c_str());
    }
  }
}

// Rewrites the file itself, for a file the user may write in a folder they
// may not: the new text (with blanks over the rest of a longer old one) goes
// over the old bytes and is flushed before the length is cut, so that the file
// is never empty, short of its new text, or followed by old lines.
int writeInPlace(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  struct stat old {};
  const std::string over =
      ::fstat(fd, &old) == 0 ? inPlaceText(content, static_cast<std::size_t>(old.st_size)) : std::string(content);
  if (::lseek(fd, 0, SEEK_SET) != 0 || !writeAll(fd, over) || ::fsync(fd) != 0 ||
      ::ftruncate(fd, static_cast<off_t>(content.size())) != 0 || ::fsync(fd) != 0) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// Writes a new file beside path and renames it over path. -1 (nothing done)
// when the new file could not take the old one's owner: the caller then
// writes in place, so that a shared file keeps its owner.
int replaceAtomically(const std::string& path, std::string_view content, const struct stat* old) {
  removeStaleTemporaries(path);
  std::string tmp;
  const int fd = openTemporary(path, tmp);
  if (fd < 0) return errno;
  int err = 0;
  if (old != nullptr) {
    // The new file takes the old one's permissions and owner; a first file
    // gets 0666 less the umask.
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
      err = errno;
    } else if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
               ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      err = -1;
    } else if (::fchmod(fd, old->st_mode & 07777) != 0) {
      err = errno;
    }
  }
  if (err == 0 && !writeAll(fd, content)) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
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

}  // namespace

std::string saveFailureText(const SaveFailure& failure) {
  // The number, and what the system says it means.
  return "Error Saving Configuration File.\n" + failure.Path + "\n" + std::to_string(failure.ErrorNumber) + " (" +
         std::strerror(failure.ErrorNumber) + ")";
}

std::int32_t placeOnScreen(std::int32_t p, double s) {
  if (p < 0) return 0;
  if (p <= s - kMinSize) return p;
  if (s > kMinSize) return static_cast<std::int32_t>(roundHalfEven(s - kMinSize));
  return 0;
}

int replaceFile(const std::string& given, std::string_view content, const std::string& copyPath) {
  // A symbolic link is saved through: the file it points at is rewritten.
  const std::string path = followLinks(given);
  // A file the user made read-only is not replaced behind their back: the
  // save fails as a write into it would, and the file stays as it is.
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (exists && (old.st_mode & 0222) == 0) return EACCES;
  if (exists && ::access(path.c_str(), W_OK) != 0) return errno;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const bool folderWritable = ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
  if (!exists || folderWritable) {
    const int err = replaceAtomically(path, content, exists ? &old : nullptr);
    if (err != -1) return err;
  }
  // The copy to fall back on is whole before the file itself is touched.
  if (!copyPath.empty()) {
    makePrivateFolder(std::filesystem::path(copyPath).parent_path().string());
    (void)replaceAtomically(copyPath, content, nullptr);
  }
  return writeInPlace(path, content);
}

std::string inPlaceText(std::string_view content, std::size_t oldSize) {
  std::string over(content);
  if (oldSize <= over.size()) return over;
  const std::size_t rest = oldSize - over.size();
  if (rest == 1) return over + "\n";
  return over + std::string(rest - 2, ' ') + "\r\n";
}

bool cfgTextIsWhole(std::string_view text) {
  if (text.empty()) return false;
  std::vector<std::string> sections;
  std::vector<std::string> keys;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) return false;  // the last line has no end
    const std::string_view line = trimBlanks(text.substr(0, end));
    const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crLf ? 2 : 1));
    if (line.empty()) continue;
    std::string upper(line);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (line.front() == '[') {
      if (line.back() != ']' || std::find(sections.begin(), sections.end(), upper) != sections.end()) return false;
      sections.push_back(upper);
      keys.clear();
      continue;
    }
    const std::size_t equals = upper.find('=');
    if (equals == std::string::npos || !std::isalpha(static_cast<unsigned char>(upper.front()))) return false;
    const std::string key(trimBlanks(std::string_view(upper).substr(0, equals)));
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
    keys.push_back(key);
  }
  return true;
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
    : ConfigM(paths, &mainForm, &helpForm, &screen, onTop, pgrp) {}

ConfigM::ConfigM(const PathRule& paths, ConfigForm* mainForm, ConfigForm* helpForm, const ScreenTwips* screen,
                 OnTopMenu& onTop, PgrpM& pgrp)
    : paths_(paths), mainForm_(mainForm), helpForm_(helpForm), screen_(screen), onTop_(onTop), pgrp_(pgrp) {}

std::int32_t ConfigM::onScreen(std::int32_t p, bool height) const {
  if (screen_ == nullptr) return p;
  return placeOnScreen(p, height ? screen_->Height() : screen_->Width());
}

std::string ConfigM::fntCfgPath() const { return paths_.cfgSavePath(); }

void ConfigM::sbrSaveForm(std::ostream& file, std::string_view name, const ConfigForm& form, std::int16_t count) const {
  file << name << " = " << ((name == "VelmoraF" || form.Visible()) ? "1" : "0");
  if (count >= 1) file << ", " << std::to_string(onScreen(form.Top(), true));
  if (count >= 2) file << ", " << std::to_string(onScreen(form.Left(), false));
  if (count >= 3) file << ", " << std::to_string(std::max(form.Height(), kMinSize));
  if (count >= 4) file << ", " << std::to_string(std::max(form.Width(), kMinSize));
  file << kEol;
}

void ConfigM::sbrSaveWindow(std::ostream& file, std::string_view name, const ConfigForm* form, const std::string& kept,
                            std::int16_t count) const {
  if (form != nullptr) {
    sbrSaveForm(file, name, *form, count);
  } else if (!kept.empty()) {
    file << kept << kEol;
  }
}

void ConfigM::sbrSaveWindows(std::ostream& file) const {
  file << "[WINDOWS]" << kEol;
  sbrSaveWindow(file, "VelmoraF", mainForm_, keptMain_, 2);
  sbrSaveWindow(file, "HelpF", helpForm_, keptHelp_, 4);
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
  if (path != paths_.fntCfgPath()) {
    // The user's own folder is made on the first save, private as such folders are.
    makePrivateFolder(std::filesystem::path(path).parent_path().string());
  }
  const int err = replaceFile(path, cfgText(), fallbackCopyPath());
  if (err != 0) return SaveFailure{path, err};
  saveScreenPlaces();
  return std::nullopt;
}

void ConfigM::sbrApplyForm(std::string_view line, ConfigForm& form, std::int16_t count) {
  // The fields are decoded and applied one by one, so that a value outside 16
  // bits ends the load with the fields before it applied.
  std::string_view rest = valueText(line);
  const bool isMain = &form == mainForm_;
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
      case 1: form.setTop(onScreen(value, true)); break;
      case 2: form.setLeft(onScreen(value, false)); break;
      case 3: form.setHeight(std::max(value, kMinSize)); break;
      case 4: form.setWidth(std::max(value, kMinSize)); break;
      default: break;
    }
  }
}

void ConfigM::sbrLoadForm(std::string_view line, ConfigForm* form, std::string& kept, std::int16_t count) {
  if (form != nullptr) {
    sbrApplyForm(line, *form, count);
  } else {
    kept = std::string(line);
  }
}

void ConfigM::sbrLoadForm(std::string_view line) {
  if (startsWithNoCase(line, "VELMORAF")) {
    sbrLoadForm(line, mainForm_, keptMain_, 2);
  } else if (startsWithNoCase(line, "HELPF")) {
    sbrLoadForm(line, helpForm_, keptHelp_, 4);
  }
}

std::string ConfigM::copyKey(std::string_view path) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string ConfigM::fallbackCopyPath() const { return copyPathFor(fntCfgPath()); }

std::string ConfigM::copyPathFor(const std::string& path) const {
  // Keyed by the file itself, its links followed as the save follows them.
  std::error_code ec;
  std::string file = followLinks(path);
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (!ec) file = absolute.lexically_normal().string();
  return paths_.userFolder() + paths_.AppBase() + ".cfg." + copyKey(file) + ".last";
}

namespace {

// The whole file, when it can be read; nothing for a folder or a missing file.
std::optional<std::string> readWhole(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

// Whether a PotPos line holds one value from 1 to 100. Throws as the gain's
// own reader does for an over-long line or an exponent beyond a double.
bool wholeGainLine(std::string_view line) {
  std::array<double, 17> values{};  // indices 1..16
  return fntParseValues(line, values, 16) == 1 && values[1] >= 1.0 && values[1] <= 100.0;
}

}  // namespace

std::string placesPathFor(std::string_view cfgPath) {
  std::string path(cfgPath);
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path + "Places.cfg";
}

std::string screenPlacesText(const std::vector<ScreenPlaces>& places) {
  std::string text = std::string("[Places]") + kEol;
  for (const ScreenPlaces& p : places) {
    text += "Screen = ";
    const std::int32_t values[] = {p.ScreenWidth, p.ScreenHeight, p.MainTop,    p.MainLeft,
                                   p.HelpTop,     p.HelpLeft,     p.HelpHeight, p.HelpWidth};
    for (std::size_t i = 0; i < std::size(values); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    text += kEol;
  }
  return text;
}

std::vector<ScreenPlaces> parseScreenPlaces(std::string_view text) {
  std::vector<ScreenPlaces> places;
  std::istringstream in{std::string(text)};
  CrLineReader reader(in, CrLineReader::LineEnds::AlsoLineFeed);
  std::string raw;
  bool inSection = false;
  try {
    while (reader.next(raw) && places.size() < kMaxScreenPlaces) {
      const std::string_view line = trimBlanks(raw);
      if (!line.empty() && line.front() == '[') {
        inSection = containsNoCase(line, "[PLACES]");
        continue;
      }
      if (!inSection || !startsWithNoCase(line, "SCREEN")) continue;
      std::array<double, 17> v{};  // indices 1..16
      if (fntParseValues(line, v, 16) != 8) continue;
      std::array<std::int32_t, 8> n{};
      bool whole = true;
      for (std::size_t i = 0; i < n.size(); ++i) {
        const double x = v[i + 1];
        whole = whole && std::isfinite(x) && x == std::floor(x) && x >= -32768 && x <= 32767;
        if (whole) n[i] = static_cast<std::int32_t>(x);
      }
      if (!whole || n[0] <= 0 || n[1] <= 0 || n[6] <= 0 || n[7] <= 0) continue;
      places.push_back({n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]});
    }
  } catch (const std::exception&) {
    // An over-long line ends the read with what came before it.
  }
  return places;
}

std::pair<std::int32_t, std::int32_t> ConfigM::screenSize() const {
  return {static_cast<std::int32_t>(std::lround(screen_->Width())),
          static_cast<std::int32_t>(std::lround(screen_->Height()))};
}

void ConfigM::loadScreenPlaces(const std::string& cfgPath) {
  if (mainForm_ == nullptr || helpForm_ == nullptr || screen_ == nullptr) return;
  std::ifstream in(placesPathFor(cfgPath), std::ios::binary);
  if (!in) return;
  // A few lines; what lies past 64 KiB is not ours.
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const auto [width, height] = screenSize();
  const std::vector<ScreenPlaces> places = parseScreenPlaces(text);
  for (std::size_t i = 0; i < places.size(); ++i) {
    const ScreenPlaces& p = places[i];
    if (p.ScreenWidth != width || p.ScreenHeight != height) continue;
    // The newest entry is the screen the configuration file was saved on: its
    // lines stand, also when they were edited by hand since.
    if (i == 0) return;
    mainForm_->setTop(onScreen(p.MainTop, true));
    mainForm_->setLeft(onScreen(p.MainLeft, false));
    helpForm_->setTop(onScreen(p.HelpTop, true));
    helpForm_->setLeft(onScreen(p.HelpLeft, false));
    helpForm_->setHeight(std::max(p.HelpHeight, kMinSize));
    helpForm_->setWidth(std::max(p.HelpWidth, kMinSize));
    return;
  }
}

void ConfigM::saveScreenPlaces() const {
  if (mainForm_ == nullptr || helpForm_ == nullptr || screen_ == nullptr) return;
  const std::string path = placesSavePath();
  std::vector<ScreenPlaces> places;
  if (std::ifstream in(path, std::ios::binary); in) {
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    places = parseScreenPlaces(text);
  }
  const auto [width, height] = screenSize();
  // 16 bits, as the configuration file's values are.
  const auto value = [](std::int32_t v) { return std::clamp<std::int32_t>(v, -32768, 32767); };
  const ScreenPlaces now{value(width),
                         value(height),
                         value(onScreen(mainForm_->Top(), true)),
                         value(onScreen(mainForm_->Left(), false)),
                         value(onScreen(helpForm_->Top(), true)),
                         value(onScreen(helpForm_->Left(), false)),
                         value(std::max(helpForm_->Height(), kMinSize)),
                         value(std::max(helpForm_->Width(), kMinSize))};
  std::erase_if(places, [&now](const ScreenPlaces& p) {
    return p.ScreenWidth == now.ScreenWidth && p.ScreenHeight == now.ScreenHeight;
  });
  places.insert(places.begin(), now);
  if (places.size() > kMaxScreenPlaces) places.resize(kMaxScreenPlaces);
  replaceFile(path, screenPlacesText(places));
}

void ConfigM::SbrLoad() {
  // Any failure ends the load quietly; what was applied before stays applied.
  fileRead_ = false;
  gainRead_ = false;
  try {
    const std::string path = paths_.cfgLoadPath();
    std::optional<std::string> text = readWhole(path);
    if (!text) return;
    fileRead_ = true;
    // A file rewritten in place and cut short by a crash is read from the copy
    // the save made beside the user's settings, when that one is whole.
    if (!cfgTextIsWhole(*text)) {
      if (std::optional<std::string> copy = readWhole(copyPathFor(path)); copy && cfgTextIsWhole(*copy)) {
        text = std::move(copy);
      }
    }
    // A last line without its line end was cut while written: "PotPos = 5" of
    // "PotPos = 55" would be a wrong value, so it is not read at all.
    if (!text->empty() && text->back() != '\r' && text->back() != '\n') {
      const std::size_t end = text->find_last_of("\r\n");
      text->resize(end == std::string::npos ? 0 : end + 1);
    }
    std::istringstream file(*text);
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
        case Section::Gain:
          if (startsWithNoCase(line, "POTPOS")) gainRead_ = wholeGainLine(line);
          pgrp_.sbrLoadPotPos(line);
          break;
        case Section::None: break;
      }
    }
  } catch (const std::exception&) {
  }
  loadScreenPlaces(paths_.cfgLoadPath());
}

}  // namespace velmora
