// The readings log: CSV quoting, the file's content, append without loss,
// the flush after every row, the run's marker row, whole rows on a full disk
// and the error texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "channels/ReadingsLog.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, removed afterwards.
class ReadingsLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process number keep test processes that run side by side out of each
    // other's folder.
    dir_ = fs::temp_directory_path() /
           ("velmora_readings_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    // A folder left by an interrupted run with the same process number would otherwise bring old
    // files along, and the logs opened here would append to them.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Read in binary, so the comparisons see each CR and LF as it is on disk. A file that cannot be
  // opened gives an empty text, not an error.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Truncates an existing file and writes into it, so the path keeps leading to the same file. The
  // temporary stream closes at the end of the statement, so the bytes are there for the next one.
  static void put(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  fs::path dir_;
};

TEST(ReadingsCsv, FieldQuoting) {
  struct Row {
    const char* name;
    const char* field;
    const char* csv;
  };
  // Only a comma, a double quote, a CR or an LF brings quotes around the field; a blank does not.
  // Quotes inside are doubled: say "hi" has two of them, so its CSV form has four inside and two
  // around.
  const Row rows[] = {
      {"plain_unquoted", "0.012", "0.012"},
      {"blank_inside_unquoted", "x 1E09", "x 1E09"},
      {"empty_stays_empty", "", ""},
      {"comma_quoted", "1,5", "\"1,5\""},
      {"quote_doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line_feed_quoted", "a\nb", "\"a\nb\""},
      {"carriage_return_quoted", "a\rb", "\"a\rb\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(csvField(row.field), row.csv);
  }
}

TEST(ReadingsCsv, Lines) {
  struct Row {
    const char* name;
    ReadingsRow row;
    const char* line;
  };
  // Each line has seven columns and so six separators, whatever is empty. Times get three
  // decimals, rounded: 12.3456 becomes 12.346. An event's text stands in the sixth column, where
  // readings have their read-out, and the empty unit after it leaves the comma at the end of the
  // line.
  const Row rows[] = {
      {"current_row", {1.5, "current", "1234", "3", "10 uA", "3.1", "uA"}, "1.500,current,1234,3,10 uA,3.1,uA"},
      {"gain_row_empty_columns", gainRow(12.3456, "0.50", "x 5E08"), "12.346,gain,,,,0.50,x 5E08"},
      {"negative_counts", {0, "peak", "-1", "3", "30 mV", "0.0", "mV"}, "0.000,peak,-1,3,30 mV,0.0,mV"},
      {"field_with_comma", {2, "peak", "7", "0", ".3", "1,5", "mV"}, "2.000,peak,7,0,.3,\"1,5\",mV"},
      {"device_lost_event", eventRow(7.25, kDeviceLostEvent), "7.250,event,,,,device lost,"},
      {"device_back_event", eventRow(9.5, kDeviceBackEvent), "9.500,event,,,,device back,"},
      {"current_silent", eventRow(5, noAnswerEvent(Panel::Current)),
       "5.000,event,,,,no answer from the current converter,"},
      {"peak_silent", eventRow(5, noAnswerEvent(Panel::Peak)),
       "5.000,event,,,,no answer from the peak-level converter,"},
      {"current_answers", eventRow(7, answersAgainEvent(Panel::Current)),
       "7.000,event,,,,the current converter answers again,"},
      {"peak_answers", eventRow(7, answersAgainEvent(Panel::Peak)),
       "7.000,event,,,,the peak-level converter answers again,"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(csvLine(row.row), row.line);
  }
}

TEST(ReadingsCsv, GainRowFromThePanelModel) {
  GainPanelModel panel;
  panel.Gain.Caption = "0.20";
  panel.OverallGain.Caption = "x 2E08";
  EXPECT_EQ(gainRow(3, panel), (ReadingsRow{3, "gain", "", "", "", "0.20", "x 2E08"}));
}

// The local time zone for one scope (a POSIX TZ rule needs no zone files).
class LocalZone {
 public:
  explicit LocalZone(const char* rule) {
    // The old value is copied, as the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", rule, 1);
    ::tzset();
  }
  // Puts TZ back as it was, and removes it if it was not set before. The tzset call after that
  // makes the C library take up the restored zone, so later tests do not run in this one.
  ~LocalZone() {
    if (was_) {
      ::setenv("TZ", was_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the zone a second time, perhaps in the middle of another scope.
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  // Empty when TZ was not set at all, which the destructor has to tell from a set value.
  std::optional<std::string> was_;
};

// 2026-12-21 15:40:12.900 UTC.
std::chrono::system_clock::time_point solstice() {
  using namespace std::chrono;
  // The 12900 ms are 12.9 s: the expected texts say :12, so the fraction must be cut off and not
  // rounded up to 13.
  return sys_days{year{2026} / 12 / 21} + hours{15} + minutes{40} + milliseconds{12900};
}

TEST(ReadingsCsv, RunStartedEventIsTheLocalTimeWithItsOffset) {
  struct Row {
    const char* name;
    const char* zone;
    const char* event;
  };
  // POSIX rules count the offset westwards, so CET-1 is one hour east of UTC. 15:40 plus 10:45 is
  // 26:25, which is 02:25 the next day; 15:40 less 16:30 is 23:10 the day before. The last rule
  // has summer time from October to April, so in December its +10 becomes +11 and 15:40 turns into
  // 02:40.
  const Row rows[] = {
      {"utc", "UTC0", "run started 2026-12-21T15:40:12+00:00"},
      {"an_hour_east", "CET-1", "run started 2026-12-21T16:40:12+01:00"},
      {"minutes_east_past_midnight", "<+1045>-10:45", "run started 2026-12-22T02:25:12+10:45"},
      {"west_the_day_before", "<-1630>16:30", "run started 2026-12-20T23:10:12-16:30"},
      {"summer_time_rule", "AAA-10BBB,M10.1.0,M4.1.0/3", "run started 2026-12-22T02:40:12+11:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Must exist before the event's text is made and lasts to the end of the pass, so each row
    // starts from the original zone.
    const LocalZone zone(row.zone);
    EXPECT_EQ(runStartedEvent(solstice()), row.event);
  }
}

TEST_F(ReadingsLogFile, EachRunStartsWithItsMarkerRow) {
  const LocalZone zone("UTC0");
  const std::string file = path("log.csv");
  const std::string header = std::string(kReadingsHeader) + "\r\n";
  {
    // The inner block ends this log's life before the second run opens the same file.
    ReadingsLog log;
    ASSERT_EQ(log.open(file, 0.25, solstice()), "");
    // A new file: the header, then the marker, on disk before any row.
    EXPECT_EQ(contents(file), header + "0.250,event,,,,run started 2026-12-21T15:40:12+00:00,\r\n");
    ASSERT_EQ(log.write(gainRow(1, "0.01", "x 1E07")), "");
  }
  ReadingsLog log;
  // The file has content now, so this open adds a marker but no header. Row times belong to their
  // own run and are not sorted over the file: 12.000 is followed by 0.500.
  ASSERT_EQ(log.open(file, 12, solstice() + std::chrono::hours{1}), "");
  ASSERT_EQ(log.write(gainRow(0.5, "0.02", "x 2E07")), "");
  EXPECT_EQ(contents(file), header +
                                "0.250,event,,,,run started 2026-12-21T15:40:12+00:00,\r\n"
                                "1.000,gain,,,,0.01,x 1E07\r\n"
                                "12.000,event,,,,run started 2026-12-21T16:40:12+00:00,\r\n"
                                "0.500,gain,,,,0.02,x 2E07\r\n");
}

TEST_F(ReadingsLogFile, AppendingAfterALastLineWithoutItsEndStartsANewLine) {
  const LocalZone zone("UTC0");
  const std::string header = std::string(kReadingsHeader) + "\r\n";
  const std::string marker = "0.000,event,,,,run started 2026-12-21T15:40:12+00:00,\r\n";
  struct Row {
    const char* name;
    std::string before;
    std::string after;  // what the open writes after it
  };
  // The open completes just what is missing: a CR and LF after a torn row, but only the LF when
  // the CR is already there, so no empty line appears. A file that has content gets no header,
  // even if its first line is not ours.
  const Row rows[] = {
      {"torn_row", header + "19.973,gain,,,,", "\r\n" + marker},
      {"torn_between_cr_and_lf", header + "19.973,gain,,,,0.01,x 1E07\r", "\n" + marker},
      {"editor_file_without_last_line_feed", "a,b\nc,d", "\r\n" + marker},
      {"whole_crlf_rows", header + "1.000,gain,,,,0.01,x 1E07\r\n", marker},
      {"whole_lf_rows", "a,b\n", marker},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = path(row.name);
    put(file, row.before);
    ReadingsLog log;
    ASSERT_EQ(log.open(file, 0, solstice()), "");
    EXPECT_EQ(contents(file), row.before + row.after);
  }
  // The check without a marker ends the torn line too, and a second open adds nothing more.
  const std::string file = path("checked");
  // The first open adds the line end alone. The second then finds a finished line and writes only
  // its marker.
  put(file, header + "19.973,gain,,,,");
  {
    ReadingsLog check;
    ASSERT_EQ(check.open(file), "");
  }
  ReadingsLog log;
  ASSERT_EQ(log.open(file, 0, solstice()), "");
  EXPECT_EQ(contents(file), header + "19.973,gain,,,,\r\n" + marker);
}

// Runs work in a child process that may write files up to limit bytes: a
// write across it stops short at the limit and the next one fails with
// EFBIG, as on a full disk. Returns what work returned.
std::string withFileSizeLimit(rlim_t limit, const std::function<std::string()>& work) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "no pipe";
  // The limit is set in a child because lowering the hard limit cannot be undone by an ordinary
  // process, and it would hold for every later test.
  const pid_t child = ::fork();
  // The child leaves through _exit, so it neither runs the exit handlers of the test program nor
  // flushes output buffers it inherited, which would print their text twice.
  if (child == 0) {
    ::close(pipeEnds[0]);
    // By default this signal ends the process at the limit. Ignored, it lets the write return
    // EFBIG, which the log can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    const std::string answer = ::setrlimit(RLIMIT_FSIZE, &small) == 0 ? work() : "no limit";
    (void)!::write(pipeEnds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  // The parent has closed its own writing end first; otherwise the loop would never see the end of
  // the pipe. It reads before it waits, so a child with a long answer cannot hang on a full pipe.
  // A child that dies early gives an empty answer.
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, std::size_t(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

TEST_F(ReadingsLogFile, AWriteThatCannotCompleteLeavesOnlyWholeRows) {
  const LocalZone zone("UTC0");
  const std::string header = std::string(kReadingsHeader) + "\r\n";
  const std::string first = "1.000,gain,,,,0.01,x 1E07\r\n";
  const ReadingsRow second = gainRow(2, "0.02", "x 2E07");
  struct Row {
    const char* name;
    std::size_t room;  // bytes the child may add to the file
    bool marker;       // the child's open marks its run
    std::string kept;  // what it leaves after the header
    std::string error;
  };
  // The first row is 27 bytes long. With 9 more, the second one gets as far as "2.000,gai", and
  // with 20 the marker ends at "run s". Those pieces must be gone from the file afterwards, so
  // kept holds none of them.
  const Row rows[] = {
      {"second_row_torn_at_the_limit", first.size() + 9, false, first, "File too large"},
      {"second_row_finds_no_room", first.size(), false, first, "File too large"},
      {"marker_torn_at_the_limit", 20, true, "", "File too large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = path(row.name);
    // With the header already there, the child's open does not write one, and room counts the
    // bytes of markers and rows alone.
    put(file, header);
    const std::string error = withFileSizeLimit(header.size() + row.room, [&] {
      ReadingsLog log;
      // The first failure is kept and the later steps are skipped, so the error compared below
      // comes from the step that hit the limit.
      std::string e = row.marker ? log.open(file, 0, solstice()) : log.open(file);
      if (e.empty()) e = log.write(gainRow(1, "0.01", "x 1E07"));
      if (e.empty()) e = log.write(second);
      return e;
    });
    EXPECT_EQ(error, "Cannot write the readings log " + file + ": " + row.error);
    EXPECT_EQ(contents(file), header + row.kept);
    // The next run appends its rows on lines of their own.
    ReadingsLog log;
    // Back in the parent, where no limit holds. Its marker follows the kept text directly: had a
    // torn piece stayed, a line end would come before it.
    ASSERT_EQ(log.open(file, 0, solstice()), "");
    ASSERT_EQ(log.write(second), "");
    EXPECT_EQ(contents(file), header + row.kept + "0.000,event,,,,run started 2026-12-21T15:40:12+00:00,\r\n" +
                                  csvLine(second) + "\r\n");
  }
}

TEST_F(ReadingsLogFile, HeaderThenOneFlushedRowPerWrite) {
  const std::string file = path("log.csv");
  ReadingsLog log;
  ASSERT_EQ(log.open(file), "");
  const std::string header = std::string(kReadingsHeader) + "\r\n";
  // Read back while the log is still open: each row is on disk once written.
  EXPECT_EQ(contents(file), header);
  ASSERT_EQ(log.write({0.1, "current", "1000", "3", ".3 uA", "2.52", "uA"}), "");
  EXPECT_EQ(contents(file), header + "0.100,current,1000,3,.3 uA,2.52,uA\r\n");
  ASSERT_EQ(log.write(gainRow(0.3, "0.10", "x 1E08")), "");
  EXPECT_EQ(contents(file), header + "0.100,current,1000,3,.3 uA,2.52,uA\r\n0.300,gain,,,,0.10,x 1E08\r\n");
}

TEST_F(ReadingsLogFile, ReopeningAppendsWithoutASecondHeader) {
  const std::string file = path("log.csv");
  {
    ReadingsLog log;
    ASSERT_EQ(log.open(file), "");
    ASSERT_EQ(log.write(gainRow(1, "0.01", "x 1E07")), "");
  }
  ReadingsLog log;
  ASSERT_EQ(log.open(file), "");
  ASSERT_EQ(log.write(gainRow(2, "0.02", "x 2E07")), "");
  EXPECT_EQ(contents(file),
            std::string(kReadingsHeader) + "\r\n1.000,gain,,,,0.01,x 1E07\r\n2.000,gain,,,,0.02,x 2E07\r\n");
}

TEST_F(ReadingsLogFile, Errors) {
  struct Row {
    const char* name;
    std::string path;
    std::string error;
  };
  const Row rows[] = {
      {"missing_folder", path("no/such/log.csv"),
       "Cannot open the readings log " + path("no/such/log.csv") + ": No such file or directory"},
      {"a_folder", dir_.string(), "Cannot open the readings log " + dir_.string() + ": Is a directory"},
      // Opened without blocking: no program reads the FIFO, so the open fails at once.
      {"fifo_without_reader", path("fifo"),
       "Cannot open the readings log " + path("fifo") + ": it is a FIFO that no program reads"},
  };
  // The FIFO has to exist before the loop: for a missing name in an existing folder, the open
  // would create an ordinary file and succeed.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadingsLog log;
    EXPECT_EQ(log.open(row.path), row.error);
    EXPECT_EQ(log.isOpen(), false);
    // After a failed open the log can still be called: a write returns this fixed text, without
    // the path.
    EXPECT_EQ(log.write(gainRow(0, "0.01", "x 1E07")), "The readings log is not open");
  }
}

// The marker row can say what the run is, after its time.
TEST_F(ReadingsLogFile, TheMarkerRowNamesWhatTheRunSaysOfItself) {
  const LocalZone zone("UTC0");
  EXPECT_EQ(runStartedEvent(solstice(), "Velmora 1.0.0; instrument simulated"),
            "run started 2026-12-21T15:40:12+00:00; Velmora 1.0.0; instrument simulated");
  // An empty text adds no separator either, so the marker is the same as without one.
  EXPECT_EQ(runStartedEvent(solstice(), ""), runStartedEvent(solstice()));
  ReadingsLog log;
  // The parts are joined by semicolons, not commas, so the event needs no quotes in the CSV line.
  ASSERT_EQ(log.open(path("log.csv"), 0.5, solstice(), "Velmora 1.0.0; instrument 12345678"), "");
  EXPECT_EQ(contents(path("log.csv")),
            std::string(kReadingsHeader) +
                "\r\n0.500,event,,,,run started 2026-12-21T15:40:12+00:00; Velmora 1.0.0; instrument 12345678,\r\n");
}

// Whether the path still leads to the file written: not once it is removed,
// moved away or replaced by another file; always for a FIFO.
TEST_F(ReadingsLogFile, ThePathIsFollowed) {
  const std::string file = path("log.csv");
  for (const std::string accident : {"none", "removed", "moved", "replaced", "rewritten in place"}) {
    SCOPED_TRACE(accident);
    // Clears what the last pass left, so every open starts a new file. In the first pass there is
    // nothing to remove, which is no error.
    fs::remove(file);
    ReadingsLog log;
    ASSERT_EQ(log.open(file), "");
    if (accident == "removed") fs::remove(file);
    if (accident == "moved") fs::rename(file, file + ".1");
    // A file exists at the path again, but it is another one. Checking only that the path exists
    // would miss this case.
    if (accident == "replaced") {
      put(path("new.csv"), "x\r\n");
      fs::rename(path("new.csv"), file);
    }
    if (accident == "rewritten in place") put(file, "x\r\n");  // the same file, truncated (copytruncate)
    EXPECT_EQ(log.atPath(), accident == "none" || accident == "rewritten in place");
  }
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // The reader comes first, since opening a FIFO for writing without one fails, as the error cases
  // above show. O_NONBLOCK lets this open return at once although nobody writes yet.
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  AppendFile fifo("readings log");
  ASSERT_EQ(fifo.open(path("fifo")), "");
  // Only the name goes; both ends stay open and connected, so there is no reason to open it anew.
  fs::remove(path("fifo"));
  EXPECT_TRUE(fifo.atPath());
  fifo.close();
  ::close(reader);
}

TEST_F(ReadingsLogFile, FullDeviceIsReported) {
  // This device can be opened, but every write to it fails with "No space left on device". Systems
  // without it skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ReadingsLog log;
  // The open itself writes the header, so the full device shows here already, before any row, and
  // the text says "Cannot write" and not "Cannot open".
  const std::string error = log.open("/dev/full");
  EXPECT_EQ(error, "Cannot write the readings log /dev/full: No space left on device");
}

}  // namespace
}  // namespace velmora
