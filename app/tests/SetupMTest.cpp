#include "app/SetupM.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(SetupDefaults, AreTheDesignValues) {
  SetupValues s;
  s.UsbIndex = 3;
  sbrSetupDefaults(s);
  EXPECT_EQ(s, SetupValues{});
}
