#include "app/CmdWords.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(CmdWords, TwoBlanksGiveAnEmptyWord) {
  EXPECT_EQ(fntSplitCmdWords("a  b"), (std::vector<std::string>{"a", "", "b"}));
}
