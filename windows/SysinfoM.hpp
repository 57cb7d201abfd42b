// Facts about the computer for the system information window: folders, the
// program file, the system version, processor, memory and keyboard, each as
// the text the window draws after its label. The facts come from a
// SystemSource, so tests can feed any codes; LinuxSystemSource reads uname,
// /proc/meminfo, sysconf and the keyboard model. Nothing is cached.
// Depends on text/ and Qt Core (the locale's group separator) only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLocale;

namespace velmora {

// The system records, shaped like the ones the window was designed on.
struct OsVersionRecord {
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
  std::uint32_t Build = 0;
  std::uint32_t PlatformId = 0;  // 1 Windows9x, 2 Windows NT, other: SystemName
  std::string SystemName;        // e.g. "Linux"; used only for other platform codes
};
struct MemoryRecord {
  std::uint64_t TotalPhys = 0;  // bytes
  std::uint64_t AvailPhys = 0;  // bytes
};
struct SystemInfoRecord {
  std::uint32_t NumberOfProcessors = 0;
  std::uint32_t ProcessorType = 0;  // 386, 486, 586, 4000, 21064, 8664, other
};

// Where the facts come from. A fact the platform cannot supply is empty (or
// nothing), and the window shows empty text after its label.
class SystemSource {
 public:
  virtual ~SystemSource() = default;
  virtual std::string windowsDirectory() = 0;  // the operating system's folder
  virtual std::string systemDirectory() = 0;   // the system library folder
  virtual std::string exeName() = 0;           // the running program file
  virtual std::optional<OsVersionRecord> version() = 0;
  virtual std::optional<MemoryRecord> memory() = 0;
  virtual std::optional<SystemInfoRecord> systemInfo() = 0;
  // which 0: keyboard type code (1, 3, 4, ...); which 2: number of function keys.
  virtual std::optional<int> keyboardType(int which) = 0;
  // Thousands separator of the user's locale (UTF-8).
  virtual std::string groupSeparator() = 0;
};

// The Linux sources. keyboardModel gives the XKB model of the display (for
// example "pc105"), or empty; /etc/default/keyboard is read when it is empty.
class LinuxSystemSource : public SystemSource {
 public:
  explicit LinuxSystemSource(std::function<std::string()> keyboardModel = {});
  std::string windowsDirectory() override;
  std::string systemDirectory() override;
  std::string exeName() override;
  std::optional<OsVersionRecord> version() override;
  std::optional<MemoryRecord> memory() override;
  std::optional<SystemInfoRecord> systemInfo() override;
  std::optional<int> keyboardType(int which) override;
  std::string groupSeparator() override;

  // Pure pieces of the above, for tests.
  static std::optional<MemoryRecord> parseMeminfo(std::string_view text);
  static std::uint32_t processorCode(std::string_view machine);  // uname machine
  static OsVersionRecord parseRelease(std::string_view sysname, std::string_view release);
  static std::optional<int> keyboardCode(std::string_view model);  // nothing when empty
  static std::optional<int> functionKeys(std::optional<int> code);
  static std::string modelFromDefaults(std::string_view text);  // XKBMODEL=...
  static std::string groupSeparatorOf(const QLocale& locale);   // "," when it has none

 private:
  std::string keyboardModel();
  std::function<std::string()> keyboardModel_;
};

// One line of the window: its label (exact, "FreeMem: " with its space) and value.
struct SysInfoLine {
  std::string Label;
  std::string Value;
};

class SysinfoM {
 public:
  explicit SysinfoM(SystemSource& source) : source_(source) {}

  // Fills the version, memory and processor records (first step of a paint).
  void fillRecords();
  // The records filled, then the twelve lines from the top: two empty, then
  // WinDIR: SysDir: EXEName: WinVer: Processor: Cores: PhysMem: FreeMem: KBType: FKeys:
  std::vector<SysInfoLine> infoLines();

  std::string fntWinDir();
  std::string fntSysDir();
  std::string fntExeName();
  std::string fntWinVer() const;
  std::string fntProcessor() const;
  std::string fntCores() const;
  std::string fntPhysMem() const;
  std::string fntFreeMem() const;
  std::string fntKbType();
  std::string fntFKeys();

 private:
  SystemSource& source_;
  std::optional<OsVersionRecord> version_;
  std::optional<MemoryRecord> memory_;
  std::optional<SystemInfoRecord> systemInfo_;
  std::string separator_ = ",";
};

// A signed 32-bit value read as unsigned.
double fntUnsigned(std::int32_t value);
// Megabytes of a byte count given as its two 32-bit halves, "###,##0" with
// the separator every three digits, then " MB" (16 GiB gives "16,384 MB").
std::string megabytesText(std::int32_t high, std::int32_t low, std::string_view separator);
std::string megabytesText(std::uint64_t bytes, std::string_view separator);
// Table texts; unknown codes give "" (processor, family) or "Special keyboard".
std::string processorText(std::uint32_t code);
std::string keyboardText(int code);
std::string familyPrefix(const OsVersionRecord& v);
std::string versionText(const OsVersionRecord& v);

// Print zones: the start of the zone after position x (zone > 0), in the
// same units; a text ending exactly on a zone start moves one zone on.
int nextPrintZone(int x, int zone);

}  // namespace velmora
