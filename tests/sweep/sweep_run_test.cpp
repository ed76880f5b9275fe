#include <gtest/gtest.h>
TEST(Placeholder, sweep_run_test) {
    EXPECT_TRUE(true);
}
