#include "windows/HelpM.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace velmora {
namespace {

// The last FILE value of the help section, or nothing when the index is
// missing or cannot be read to its end.
std::optional<std::string> readIndex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string candidate;
  bool inHelp = false;
  try {
    // Index lines end at CR, LF or CR LF: the index is written by hand, on
    // Linux mostly with line feeds.
    CrLineReader reader(in, CrLineReader::LineEnds::AlsoLineFeed);
    std::string raw;
    while (reader.next(raw)) {
      const std::string_view line = trimBlanks(raw);
      if (!line.empty() && line.front() == '[') {
        inHelp = containsNoCase(line, "[HELP]");
        continue;
      }
      if (!inHelp || !startsWithNoCase(line, "FILE")) continue;
      const int eq = fntFindAny(line, "=");
      candidate = std::string(trimBlanks(eq != 0 ? line.substr(static_cast<std::size_t>(eq)) : line));
    }
  } catch (...) {
    return std::nullopt;
  }
  return candidate;
}

// A file that opens for reading (a folder does not count).
bool opensForReading(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

// A relative FILE value was checked against the current folder; the URL must
// name that same file.
std::string absoluteFrom(const std::string& path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return path;
  std::error_code ec;
  const auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.string();
}

}  // namespace

std::string fntPathToUrl(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.empty()) return {};
  return (p.front() == '/' ? "file://" : "file:///") + p;
}

void HelpM::sbrInitHelp() {
  if (view_ != nullptr) {
    view_->hideForm();
    view_->refreshForm();
  }
  sbrReadHelpIndex();
  const bool found = !HelpUrl_.empty();
  if (menuEnabler_) menuEnabler_(found);
  if (found) sbrHelpStart();
}

void HelpM::sbrReadHelpIndex() {
  const std::optional<std::string> candidate = readIndex(fntHelpIndexPath());
  if (candidate && opensForReading(*candidate)) {
    HelpUrl_ = fntPathToUrl(absoluteFrom(*candidate));
    return;
  }
  const std::string page = fntHelpPagePath();
  HelpUrl_ = opensForReading(page) ? fntPathToUrl(absoluteFrom(page)) : std::string();
}

void HelpM::sbrHelpStart() {
  if (view_ != nullptr) view_->navigate(HelpUrl_);
}

void HelpM::sbrUnloadHelp() {
  if (view_ != nullptr) view_->unloadForm();
}

void HelpM::openDocumentation() {
  if (view_ == nullptr) return;
  if (view_->locationUrl().empty()) sbrHelpStart();
  view_->showForm();
}

void HelpM::onMenuBack() {
  if (view_ != nullptr && view_->locationUrl() != HelpUrl_) view_->goBack();
}

void HelpM::onMenuForward() {
  if (view_ != nullptr) view_->goForward();
}

}  // namespace velmora
