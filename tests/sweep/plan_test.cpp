#include <gtest/gtest.h>
TEST(Placeholder, plan_test) { EXPECT_TRUE(true); }
