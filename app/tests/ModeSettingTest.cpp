// The reading mode kept beside the configuration file: what each file says,
// including one written by a version that knew only fast mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/ModeSetting.hpp"

namespace velmora {
namespace {

// Each test works on a settings file in a temporary folder named after the test, made before it
// and removed with its contents afterwards, so no file carries over from one test to the other.
class ModeSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("velmora-mode-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string path() const { return (folder_ / "VelmoraSettings.cfg").string(); }
  std::filesystem::path folder_;
};

TEST_F(ModeSetting, EachFileGivesItsMode) {
  const std::pair<const char*, std::optional<ReadingMode>> rows[] = {
      {"[VELMORA]\r\nFAST = 1\r\n", ReadingMode::Fast},  // an older file
      {"[VELMORA]\r\nFAST = 0\r\n", ReadingMode::Normal},
      {"[VELMORA]\r\nFAST = 0\r\nHIRES = 1\r\n", ReadingMode::HighResolution},
      {"[velmora]\nhires=1\n", ReadingMode::HighResolution},
      {"[VELMORA]\r\nFAST = 1\r\nHIRES = 1\r\n", ReadingMode::Fast},  // edited by hand: fast wins
      {"[VELMORA]\r\nHIRES = 0\r\n", ReadingMode::Normal},
      {"[VELMORA]\r\nFAST = 2\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, mode] : rows) {
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // read below. Truncating drops the previous row, and binary mode keeps the line ends as given.
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(readModeSetting(path()), mode) << text;
  }
  // A missing file gives no mode, just as an empty one does.
  std::filesystem::remove(path());
  EXPECT_EQ(readModeSetting(path()), std::nullopt);
}

TEST_F(ModeSetting, WhatIsWrittenReadsBack) {
  // The modes share one path, so writing HighResolution after Fast must not leave FAST = 1 behind,
  // which would win on reading.
  for (const ReadingMode mode : {ReadingMode::Normal, ReadingMode::Fast, ReadingMode::HighResolution}) {
    ASSERT_EQ(writeModeSetting(path(), mode), "");
    EXPECT_EQ(readModeSetting(path()), mode);
  }
  // A folder at the target path makes the write fail, which shows as a non-empty result.
  std::filesystem::create_directories(path() + ".d");
  EXPECT_NE(writeModeSetting(path() + ".d", ReadingMode::Fast), "");
}

}  // namespace
}  // namespace velmora
