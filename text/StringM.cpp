/*
 * Turns text lines into numbers and works out where the program's data files lie. A line from
 * CrLineReader::next can go to fntParseValues, which cuts off the key with valueText, takes tokens
 * with nextValueToken and converts them with numericValue. PathRule splits the executable's path
 * in locate, and its other methods build file names from those two parts, asking the file system
 * which candidate applies. The position searches return 1-based results, so a result doubles as
 * the number of characters to skip. Paths are not cached, so a load and a later save can get
 * different answers.
 */
#include "text/StringM.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

namespace velmora {
namespace {

void checkLength(std::string_view text) {
  if (text.size() > kMaxText) throw TextOverflow("text longer than 32767 characters");
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Value of the digits after &H or &O, stopping at the first other character.
double radixValue(std::string_view digits, int radix) {
  // The sum is kept in a double, so long digit strings grow instead of wrapping and the result is
  // never negative: &HFFFF gives 65535. For 1F in radix 16 the steps are 1, then 1 * 16 + 15 = 31.
  double value = 0;
  for (char c : digits) {
    int d;
    if (isDigit(c)) {
      d = c - '0';
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    // Stops octal input at 8 or 9, which isDigit lets through: &O18 reads 1.
    if (d >= radix) break;
    value = value * radix + d;
  }
  return value;
}

}  // namespace

int fntFindAny(std::string_view text, std::string_view chars) {
  checkLength(text);
  checkLength(chars);
  int best = 32767;
  for (char c : chars) {
    const auto pos = text.find(c);
    if (pos != std::string_view::npos && static_cast<int>(pos) + 1 < best) best = static_cast<int>(pos) + 1;
  }
  return best == 32767 ? 0 : best;
}

// Searches again behind each hit until nothing is left, adding up the relative positions. For
// "a/b/c" and "/" the first hit is 2, the next is 2 within "b/c", so offset becomes 4; "c" has no
// hit and 4 is returned. With no hit at all offset is still 0.
int fntFindLastAny(std::string_view text, std::string_view chars) {
  int offset = 0;
  for (;;) {
    const int p = fntFindAny(text.substr(static_cast<std::size_t>(offset)), chars);
    if (p == 0) return offset;
    offset += p;
  }
}

std::string fntHex8(std::int32_t value) {
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), "%08X", static_cast<std::uint32_t>(value));
  return buf.data();
}

// Drops tabs, handles the & prefixes, then marks the longest valid number by hand before
// from_chars converts just that range. Trailing text is ignored, so "12abc" reads 12.
double numericValue(std::string_view token) {
  checkLength(token);
  std::string t;
  t.reserve(token.size());
  for (char c : token) {
    if (c != '\t') t.push_back(c);
  }
  if (t.size() >= 2 && t[0] == '&') {
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(t[1])));
    if (kind == 'H') return radixValue(std::string_view(t).substr(2), 16);
    if (kind == 'O') return radixValue(std::string_view(t).substr(2), 8);
  }
  // Longest leading part of the form [sign] digits [. digits] [E [sign] digits].
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t intStart = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  bool haveDigits = i > intStart;
  if (i < t.size() && t[i] == '.') {
    std::size_t j = i + 1;
    while (j < t.size() && isDigit(t[j])) ++j;
    // A point counts when a digit stands on at least one side: "5." and ".5" are numbers, a lone
    // "." is not and reads 0.
    if (j > i + 1 || haveDigits) {
      haveDigits = haveDigits || j > i + 1;
      i = j;
    }
  }
  if (!haveDigits) return 0.0;
  std::size_t end = i;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    const std::size_t expStart = j;
    while (j < t.size() && isDigit(t[j])) ++j;
    // An exponent without digits is left out of the range, so "1.5E+" reads 1.5.
    if (j > expStart) end = j;
  }
  // from_chars reads "." whatever the locale; it takes no leading "+".
  std::size_t from = 0;
  // t[0] exists here because haveDigits can only be true for a non-empty text.
  if (t[0] == '+') from = 1;
  double value = 0.0;
  const auto res = std::from_chars(t.data() + from, t.data() + end, value);
  if (res.ec == std::errc::result_out_of_range) {
    // An exponent too large for a double is the overflow failure; one too
    // small reads as 0.
    bool tiny = false;
    for (std::size_t k = from; k < end; ++k) {
      if ((t[k] == 'E' || t[k] == 'e') && k + 1 < end && t[k + 1] == '-') tiny = true;
    }
    if (tiny) return 0.0;
    throw TextOverflow("number out of range");
  }
  return value;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  return upperCase(text.substr(0, word.size())) == upperCase(word);
}

bool containsNoCase(std::string_view text, std::string_view word) {
  return upperCase(text).find(upperCase(word)) != std::string::npos;
}

std::string_view valueText(std::string_view line) {
  // The 1-based position of "=" is also the count of characters to drop; 0 for no match drops
  // nothing and keeps the whole line.
  return line.substr(static_cast<std::size_t>(fntFindAny(line, "=")));
}

// Returns a view into the caller's text, which must outlive the token. For "1, 2" the first call
// finds the comma at 2, returns "1" and leaves " 2"; the second returns "2" and empties rest.
// Adjacent commas are skipped together, so "1,,2" gives two tokens and no empty one between them.
std::string_view nextValueToken(std::string_view& rest) {
  rest = trimBlanks(rest);
  while (!rest.empty() && rest.front() == ',') rest = trimBlanks(rest.substr(1));
  const int q = fntFindAny(rest, ", ");
  std::string_view token = rest;
  rest = {};
  if (q != 0) {
    rest = token.substr(static_cast<std::size_t>(q));
    token = token.substr(0, static_cast<std::size_t>(q - 1));
  }
  return token;
}

int fntParseValues(std::string_view line, std::span<double> values, int count) {
  checkLength(line);
  std::string_view rest = valueText(line);
  if (rest.empty()) return 0;
  int n = 0;
  for (int pass = 0; pass < count; ++pass) {
    const std::string_view token = nextValueToken(rest);
    if (!token.empty()) {
      ++n;
      // n is raised before storing because element 0 stays unused: a span of 4 elements holds 3
      // values, and a fourth throws. Values stored before a throw stay in the span.
      if (static_cast<std::size_t>(n) >= values.size()) throw std::out_of_range("value array too small");
      values[static_cast<std::size_t>(n)] = numericValue(token);
    }
  }
  return n;
}

double roundHalfEven(double x) {
  const double lower = std::floor(x);
  const double diff = x - lower;
  if (diff > 0.5) return lower + 1.0;
  if (diff < 0.5) return lower;
  // Only an exact half gets here, or a NaN difference. 2.5 has lower 2, even, and gives 2; 3.5
  // gives 4; -2.5 has lower -3, odd, and gives -2.
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

std::int16_t toInt16(double x) {
  const double r = roundHalfEven(x);
  // The range is tested after rounding, so 32767.4 passes and 32767.5, rounded to 32768, throws.
  // The negated form also rejects NaN, for which both comparisons are false; casting such a value
  // would be undefined.
  if (!(r >= -32768.0 && r <= 32767.0)) throw TextOverflow("value outside 16 bits");
  return static_cast<std::int16_t>(r);
}

std::string liveExePath(std::string link) {
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat info {};
  // lstat does not follow links, so even a dangling link with this exact name counts as existing
  // and keeps the suffix.
  if (link.ends_with(kDeleted) && ::lstat(link.c_str(), &info) != 0) link.resize(link.size() - kDeleted.size());
  return link;
}

std::string fntExeName() {
  // The link's length is not known beforehand: grow the buffer until it fits.
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return {};
    // readlink cuts a long path silently and adds no terminator. A result that fills the buffer
    // may therefore be cut, and is read again with twice the space; only a shorter one is known to
    // be complete.
    if (static_cast<std::size_t>(n) < buf.size())
      return liveExePath(std::string(buf.data(), static_cast<std::size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

std::string userConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else if (const passwd* account = ::getpwuid(::getuid()); account != nullptr && account->pw_dir != nullptr) {
    home = account->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // A home of "/" is treated as empty so that the result is "/.config" and not "//.config".
  return (home == "/" ? "" : home) + "/.config";
}

std::string systemSetupFolder() { return "/etc/velmora"; }

void makePrivateFolder(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return;
  // create_directories asks for mode 0777, which this mask reduces to 0700 for each folder it
  // makes. The mask belongs to the whole process, so it must be put back; a failed creation lands
  // in ec instead of throwing, so control still reaches that step.
  const mode_t mask = ::umask(077);
  std::filesystem::create_directories(folder, ec);
  ::umask(mask);
}

bool CrLineReader::next(std::string& line) {
  line.clear();
  int c = in_.get();
  if (c == std::char_traits<char>::eof()) return false;
  const bool lineFeedEnds = ends_ == LineEnds::AlsoLineFeed;
  while (c != std::char_traits<char>::eof() && c != '\r' && !(lineFeedEnds && c == '\n')) {
    if (line.size() >= kMaxText) throw TextOverflow("line longer than 32767 characters");
    line.push_back(static_cast<char>(c));
    c = in_.get();
  }
  // Takes the line feed of a CR LF pair now; otherwise it would start the next line, or count as
  // an extra empty one with AlsoLineFeed.
  if (c == '\r' && in_.peek() == '\n') in_.get();
  if (in_.bad()) throw std::ios_base::failure("read failed");
  return true;
}

PathRule::Location PathRule::locate() const {
  const std::string path = exeName_();
  if (containsNoCase(path, "vb6.exe")) return {"D:/Velmora/_Current/Exe/", "Velmora"};
  // For "/opt/x/prog.bin" s is 7, so Folder is "/opt/x/" and name is "prog.bin"; d is then 5 and
  // Base is "prog". Without a slash Folder is empty, and only the last extension goes: "a.b.c"
  // gives "a.b".
  const int s = fntFindLastAny(path, "/");
  Location loc;
  loc.Folder = path.substr(0, static_cast<std::size_t>(s));
  const std::string name = path.substr(static_cast<std::size_t>(s));
  const int d = fntFindLastAny(name, ".");
  loc.Base = d != 0 ? name.substr(0, static_cast<std::size_t>(d - 1)) : name;
  return loc;
}

std::string PathRule::AppFolder() const { return locate().Folder; }
std::string PathRule::AppBase() const { return locate().Base; }

bool serialNumberOk(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  for (const char c : text) {
    // Bytes above 127 fail whether char is signed or not: they are either negative, and so below
    // the blank, or greater than "~".
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::string instrumentFolderName(std::string_view serial) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : serial) {
    // The unsigned copy keeps the shift and the kHex index within 0..15. "_" is 0x5F, so "A_1"
    // becomes "A_5F1"; escaping "_" itself keeps the names distinct.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      name += c;
    } else {
      name += '_';
      name += kHex[byte >> 4];
      name += kHex[byte & 0x0F];
    }
  }
  return name;
}

std::string PathRule::instrumentPart() const { return instrument_.empty() ? "" : "instruments/" + instrument_ + "/"; }

std::string PathRule::fntCfgPath() const {
  const auto l = locate();
  return l.Folder + l.Base + "Cfg/" + instrumentPart() + l.Base + ".cfg";
}
std::string PathRule::fntHelpIndexPath() const {
  const auto l = locate();
  return l.Folder + l.Base + "Cfg/" + l.Base + ".hlp";
}
std::string PathRule::fntHelpPagePath() const {
  const auto l = locate();
  return l.Folder + l.Base + "Hlp/" + l.Base + ".htm";
}

std::string PathRule::userFolder() const {
  std::string home = configHome_();
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home + "/" + locate().Base + "/";
}

bool PathRule::installed() const {
  const auto l = locate();
  struct stat info {};
  return ::stat((l.Folder + l.Base + ".installed").c_str(), &info) == 0;
}

bool PathRule::besideWritable() const {
  // Comes before the access checks because root would pass those for an installed copy too.
  if (installed()) return false;
  const auto l = locate();
  const std::string folder = l.Folder + l.Base + "Cfg";
  if (::access((folder + "/" + instrumentPart() + l.Base + ".cfg").c_str(), W_OK) == 0) return true;
  struct stat info {};
  // Another instrument's folders are made on its first save: the innermost
  // that exists must be writable.
  if (!instrument_.empty()) {
    // Goes from the inner folder outwards, and the first one that exists decides. Making an entry
    // in it needs both write and search permission, hence W_OK with X_OK.
    for (const std::string& inner : {folder + "/" + instrumentPart(), folder + "/instruments/"}) {
      if (::stat(inner.c_str(), &info) == 0) return S_ISDIR(info.st_mode) && ::access(inner.c_str(), W_OK | X_OK) == 0;
    }
  }
  if (::stat(folder.c_str(), &info) == 0) return !S_ISDIR(info.st_mode) || ::access(folder.c_str(), W_OK | X_OK) == 0;
  // An empty Folder means the current directory, and access fails on an empty path, so "." stands
  // in for it.
  return ::access(l.Folder.empty() ? "." : l.Folder.c_str(), W_OK | X_OK) == 0;
}

std::string PathRule::besideOrUser(const Location& l, const std::string& fileName, const std::string& part) const {
  const std::string beside = l.Folder + l.Base + "Cfg/" + part + fileName;
  if (besideWritable()) return beside;
  const std::string user = userFolder() + part + fileName;
  struct stat info {};
  // The user's file is chosen only if it exists; otherwise the path beside the program is
  // returned, even when nothing is there.
  return ::stat(user.c_str(), &info) == 0 ? user : beside;
}

std::string PathRule::fntSetupPath() const {
  const auto l = locate();
  const std::string chosen = besideOrUser(l, l.Base + ".stp");
  // A chosen path that differs from the one beside the program is the user's own file, which goes
  // before the shared one.
  if (!installed() || chosen != l.Folder + l.Base + "Cfg/" + l.Base + ".stp") return chosen;
  std::string system = systemFolder_();
  while (!system.empty() && system.back() == '/') system.pop_back();
  const std::string shared = system + "/" + l.Base + ".stp";
  struct stat info {};
  return !system.empty() && ::stat(shared.c_str(), &info) == 0 ? shared : chosen;
}

std::string PathRule::cfgLoadPath() const {
  const auto l = locate();
  return besideOrUser(l, l.Base + ".cfg", instrumentPart());
}

std::string PathRule::cfgSavePath() const {
  const auto l = locate();
  const std::string part = instrumentPart();
  // Unlike cfgLoadPath, this names the user's file even before it exists. The first save there
  // creates it, and later loads then find it. Its folder is not made here.
  return besideWritable() ? l.Folder + l.Base + "Cfg/" + part + l.Base + ".cfg" : userFolder() + part + l.Base + ".cfg";
}

}  // namespace velmora
