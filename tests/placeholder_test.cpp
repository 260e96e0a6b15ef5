/*
 * Passes whenever the test program builds, links and runs at all.
 */
#include <gtest/gtest.h>
TEST(Build, Links) { EXPECT_TRUE(true); }
