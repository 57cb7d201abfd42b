// The readings log: CSV quoting, the file's content, append without loss,
// the flush after every row and the error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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
    dir_ = fs::temp_directory_path() /
           ("velmora_readings_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST(ReadingsCsv, FieldQuoting) {
  struct Row {
    const char* name;
    const char* field;
    const char* csv;
  };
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
  const Row rows[] = {
      {"current_row", {1.5, "current", "1234", "3", "10 uA", "3.1", "uA"}, "1.500,current,1234,3,10 uA,3.1,uA"},
      {"gain_row_empty_columns", gainRow(12.3456, "0.50", "x 5E08"), "12.346,gain,,,,0.50,x 5E08"},
      {"negative_counts", {0, "peak", "-1", "3", "30 mV", "0.0", "mV"}, "0.000,peak,-1,3,30 mV,0.0,mV"},
      {"field_with_comma", {2, "peak", "7", "0", ".3", "1,5", "mV"}, "2.000,peak,7,0,.3,\"1,5\",mV"},
      {"device_lost_event", eventRow(7.25, kDeviceLostEvent), "7.250,event,,,,device lost,"},
      {"device_back_event", eventRow(9.5, kDeviceBackEvent), "9.500,event,,,,device back,"},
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
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadingsLog log;
    EXPECT_EQ(log.open(row.path), row.error);
    EXPECT_EQ(log.isOpen(), false);
    EXPECT_EQ(log.write(gainRow(0, "0.01", "x 1E07")), "The readings log is not open");
  }
}

TEST_F(ReadingsLogFile, FullDeviceIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ReadingsLog log;
  const std::string error = log.open("/dev/full");
  EXPECT_EQ(error, "Cannot write the readings log /dev/full: No space left on device");
}

}  // namespace
}  // namespace velmora
