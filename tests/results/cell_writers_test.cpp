#include <gtest/gtest.h>
#include "support/test_support.h"
TEST(Placeholder, SourceDirIsKnown) { EXPECT_FALSE(quolantor::test::SourceDir.empty()); }
