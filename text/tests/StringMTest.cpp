#include "text/StringM.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(FindAny, FirstBlankAfterKey) { EXPECT_EQ(fntFindAny("KEY = 1, 2", ", "), 4); }
