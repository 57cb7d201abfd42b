/*
 * Turns facts about the machine into the label and value lines of the system information window.
 * SysinfoM asks its source for version, memory, processor and separator records, keeps them, and
 * formats them through the free functions at the top; folders, program name and keyboard are asked
 * for directly. LinuxSystemSource answers from uname, sysconf, dladdr, /proc/meminfo and the
 * keyboard defaults, and translates them into the numeric codes that processorText and
 * keyboardText expect. A fact that cannot be had mostly travels as an empty optional or string and
 * ends as an empty value beside its label.
 */
#include "windows/SysinfoM.hpp"

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QLocale>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "text/StringM.hpp"

namespace velmora {
namespace {

// Copies the stream to its end instead of asking for a size first, since files under /proc report
// a size of 0. A file that does not open gives an empty text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Leading decimal digits of text as a number (0 when there are none).
std::uint64_t leadingNumber(std::string_view text) {
  std::uint64_t value = 0;
  // from_chars stops at the first other character, so "2048000 kB" gives 2048000. It skips no
  // blanks, and on a number too large it leaves value at 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

// Reads the 32 bits of a signed number as unsigned. For a negative one the sign bit is masked off
// and counted as 2^31 instead: -1 becomes 2147483648 + 2147483647 = 4294967295.
double fntUnsigned(std::int32_t value) {
  if (value >= 0) return static_cast<double>(value);
  return 2147483648.0 + static_cast<double>(value & 0x7FFFFFFF);
}

// Joins the two halves of a 64-bit byte count and writes it in units of 1048576 bytes, with digits
// grouped in threes. High 2 and low 0 are 8589934592 bytes, which gives 8192 and, with a comma as
// separator, "8,192 MB".
std::string megabytesText(std::int32_t high, std::int32_t low, std::string_view separator) {
  const double bytes = fntUnsigned(high) * 4294967296.0 + fntUnsigned(low);
  const double mb = roundHalfEven(bytes / 1048576.0);
  std::string digits = std::to_string(static_cast<std::uint64_t>(mb));
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A separator goes where the digits still to come are a multiple of three, but not in front of
    // the first: "8192" gets it at i = 1, "819" gets none.
    if (i != 0 && (n - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out + " MB";
}

std::string megabytesText(std::uint64_t bytes, std::string_view separator) {
  // The halves may turn negative in the cast, which fntUnsigned undoes: 3 GB has the low half
  // -1073741824, read back as 3221225472.
  return megabytesText(static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes >> 32)),
                       static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes & 0xFFFFFFFFu)), separator);
}

// The codes are those processorCode hands out. An unknown one, 0 included, gives an empty text.
std::string processorText(std::uint32_t code) {
  switch (code) {
    case 386: return "386 Class";
    case 486: return "486 Class";
    case 586: return "Pentium Class";
    case 4000: return "MIPS R4000";
    case 21064: return "Alpha 21064";
    case 8664: return "AMD x86/64";
    default: return {};
  }
}

std::string keyboardText(int code) {
  switch (code) {
    case 1: return "PC 83 key keyboard";
    case 3: return "AT 84 key keyboard";
    case 4: return "Enhanced 101 or 102 key keyboard";
    default: return "Special keyboard";
  }
}

std::string familyPrefix(const OsVersionRecord& v) {
  if (v.PlatformId == 1) return "Windows9x   ";
  if (v.PlatformId == 2) return "Windows NT   ";
  // Other platforms name themselves in the same form ("Linux   ").
  return v.SystemName.empty() ? std::string() : v.SystemName + "   ";
}

// Only the low 16 bits of the build number are shown. Linux 6.1.0 reads "Linux   [6.1 Build 0]".
std::string versionText(const OsVersionRecord& v) {
  return familyPrefix(v) + "[" + std::to_string(v.Major) + "." + std::to_string(v.Minor) + " Build " +
         std::to_string(v.Build & 0xFFFFu) + "]";
}

// Gives the start of the first zone strictly after x: with a zone of 84, both 84 and 134 go to
// 168. A zone of 0 or less returns x unchanged, which also avoids a division by zero.
int nextPrintZone(int x, int zone) {
  if (zone <= 0) return x;
  return (x / zone + 1) * zone;
}

// ---- SysinfoM ----

void SysinfoM::fillRecords() {
  version_ = source_.version();
  memory_ = source_.memory();
  systemInfo_ = source_.systemInfo();
  separator_ = source_.groupSeparator();
}

std::vector<SysInfoLine> SysinfoM::infoLines() {
  // Must come first: the version, processor, cores and memory texts below read the stored records,
  // not the source.
  fillRecords();
  return {
      {"", ""},
      {"", ""},
      {"WinDIR:", fntWinDir()},
      {"SysDir:", fntSysDir()},
      {"EXEName:", fntExeName()},
      {"WinVer:", fntWinVer()},
      {"Processor:", fntProcessor()},
      {"Cores:", fntCores()},
      {"PhysMem:", fntPhysMem()},
      {"FreeMem: ", fntFreeMem()},
      {"KBType:", fntKbType()},
      {"FKeys:", fntFKeys()},
  };
}

// These three values are cut to their first 255 bytes; a shorter one passes whole.
std::string SysinfoM::fntWinDir() { return source_.windowsDirectory().substr(0, 255); }
std::string SysinfoM::fntSysDir() { return source_.systemDirectory().substr(0, 255); }
std::string SysinfoM::fntExeName() { return source_.exeName().substr(0, 255); }
std::string SysinfoM::fntWinVer() const { return version_ ? versionText(*version_) : std::string(); }
std::string SysinfoM::fntProcessor() const {
  return systemInfo_ ? processorText(systemInfo_->ProcessorType) : std::string();
}
std::string SysinfoM::fntCores() const {
  return systemInfo_ ? std::to_string(systemInfo_->NumberOfProcessors) : std::string();
}
std::string SysinfoM::fntPhysMem() const {
  return memory_ ? megabytesText(memory_->TotalPhys, separator_) : std::string();
}
std::string SysinfoM::fntFreeMem() const {
  return memory_ ? megabytesText(memory_->AvailPhys, separator_) : std::string();
}
std::string SysinfoM::fntKbType() {
  const auto code = source_.keyboardType(0);
  return code ? keyboardText(*code) : std::string();
}
std::string SysinfoM::fntFKeys() {
  // Selector 2 asks for the number of function keys, selector 0 above for the keyboard's type
  // code.
  const auto keys = source_.keyboardType(2);
  return keys ? std::to_string(*keys) : std::string();
}

// ---- LinuxSystemSource ----

LinuxSystemSource::LinuxSystemSource(std::function<std::string()> keyboardModel)
    : keyboardModel_(std::move(keyboardModel)) {}

// The folder the operating system's programs and libraries live in.
std::string LinuxSystemSource::windowsDirectory() {
  std::error_code ec;
  return std::filesystem::is_directory("/usr", ec) ? std::string("/usr") : std::string();
}

// The folder of the C library this program runs on.
std::string LinuxSystemSource::systemDirectory() {
  Dl_info info{};
  // dladdr names the loaded object that holds the address of getpid, a C library function; the
  // folder of that object is the answer.
  if (::dladdr(reinterpret_cast<void*>(&::getpid), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

std::string LinuxSystemSource::exeName() { return velmora::fntExeName(); }

std::optional<OsVersionRecord> LinuxSystemSource::version() {
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  return parseRelease(u.sysname, u.release);
}

std::optional<MemoryRecord> LinuxSystemSource::memory() { return parseMeminfo(readFile("/proc/meminfo")); }

// Returns a record even when a call fails: the processor count or the type code is then 0, and a
// type of 0 shows as an empty text.
std::optional<SystemInfoRecord> LinuxSystemSource::systemInfo() {
  utsname u{};
  SystemInfoRecord r;
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  r.NumberOfProcessors = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  r.ProcessorType = ::uname(&u) == 0 ? processorCode(u.machine) : 0;
  return r;
}

// Both answers derive from the model name, which is looked up anew at each call. Selectors other
// than 0 and 2 give nothing.
std::optional<int> LinuxSystemSource::keyboardType(int which) {
  const auto code = keyboardCode(keyboardModel());
  if (which == 0) return code;
  if (which == 2) return functionKeys(code);
  return std::nullopt;
}

std::string LinuxSystemSource::groupSeparator() { return groupSeparatorOf(QLocale::system()); }

std::string LinuxSystemSource::groupSeparatorOf(const QLocale& locale) {
  // Kept as a string, since a separator such as a no-break space takes several bytes in UTF-8.
  const std::string sep = locale.groupSeparator().toStdString();
  return sep.empty() ? std::string(",") : sep;
}

// The model supplied by the callback wins; the system's defaults file is read only when there is
// no callback or it returns an empty name.
std::string LinuxSystemSource::keyboardModel() {
  std::string model = keyboardModel_ ? keyboardModel_() : std::string();
  if (model.empty()) model = modelFromDefaults(readFile("/etc/default/keyboard"));
  return model;
}

// Goes through "key: number" lines and picks out two keys. "MemTotal:  2048000 kB" gives
// 2097152000 bytes, later shown as 2000 MB. Without a total there is no record; without
// MemAvailable the free memory counts as 0.
std::optional<MemoryRecord> LinuxSystemSource::parseMeminfo(std::string_view text) {
  std::optional<std::uint64_t> total, avail;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a line feed still counts; pos then moves past the end and the loop
    // stops.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    const std::uint64_t bytes = leadingNumber(rest) * 1024u;  // /proc/meminfo counts kB
    if (key == "MemTotal") total = bytes;
    if (key == "MemAvailable") avail = bytes;
  }
  if (!total) return std::nullopt;
  return MemoryRecord{*total, avail.value_or(0)};
}

// Maps the machine name from uname to a code processorText knows; i586 and i686 share one. A name
// not listed, such as "aarch64", gives 0.
std::uint32_t LinuxSystemSource::processorCode(std::string_view machine) {
  if (machine == "x86_64") return 8664;
  if (machine == "i386") return 386;
  if (machine == "i486") return 486;
  if (machine == "i586" || machine == "i686") return 586;
  if (machine.starts_with("mips")) return 4000;
  if (machine.starts_with("alpha")) return 21064;
  return 0;
}

OsVersionRecord LinuxSystemSource::parseRelease(std::string_view sysname, std::string_view release) {
  // "6.1.0-18-amd64": major 6, minor 1, build 0.
  OsVersionRecord v;
  v.SystemName = std::string(sysname);
  std::uint32_t* parts[3] = {&v.Major, &v.Minor, &v.Build};
  const char* p = release.data();
  const char* end = release.data() + release.size();
  for (std::uint32_t* part : parts) {
    const auto [next, ec] = std::from_chars(p, end, *part);
    // Stops at the first part that is no number or has no dot after it, and leaves later parts at
    // their initial values. In "6.1.0-18-amd64" the dash after 0 ends the reading.
    if (ec != std::errc() || next == end || *next != '.') break;
    p = next + 1;
  }
  return v;
}

// An empty model means unknown and gives nothing, so the type stays blank. A named but unlisted
// model gives 0, which keyboardText shows as "Special keyboard", as it does 7.
std::optional<int> LinuxSystemSource::keyboardCode(std::string_view model) {
  if (model.empty()) return std::nullopt;
  if (model == "pc101" || model == "pc102" || model == "pc104" || model == "pc104alt" || model == "pc105") return 4;
  if (model == "jp106") return 7;
  return 0;
}

std::optional<int> LinuxSystemSource::functionKeys(std::optional<int> code) {
  if (!code) return std::nullopt;
  switch (*code) {
    case 1:
    case 3: return 10;
    case 4:
    case 7: return 12;
    // Code 0 says nothing about the keys, so the count stays blank although the type is shown.
    default: return std::nullopt;
  }
}

// Returns the value of the first line that starts with XKBMODEL=, so a line commented out with "#"
// is passed over. XKBMODEL="pc105" gives pc105; no such line gives an empty name.
std::string LinuxSystemSource::modelFromDefaults(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (!line.starts_with("XKBMODEL=")) continue;
    line.remove_prefix(9);
    // Quotes are removed only as a matching pair; the length check keeps a lone quote from
    // counting as both ends.
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
      line = line.substr(1, line.size() - 2);
    }
    return std::string(line);
  }
  return {};
}

}  // namespace velmora
