#include <gtest/gtest.h>
TEST(Placeholder, collect_test) { EXPECT_TRUE(true); }
