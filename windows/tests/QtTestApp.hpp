// One QApplication for a whole widget test binary, on the offscreen platform
// also when the binary is started by hand, deleted at the binary's end.
// Include it in exactly one source file of the binary.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

namespace velmora::testing {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // ctest sets the platform through ENV; a run by hand gets the same one.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toUtf8());
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override { delete app_; }

 private:
  int argc_ = 1;
  char name_[16] = "widget_tests";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

[[maybe_unused]] inline ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace velmora::testing
