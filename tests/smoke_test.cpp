/*
 * Checks that the provider links and that its startup returns 0.
 */
#include <gtest/gtest.h>
#include "capture/capture_driver.h"
#include "provider/provider.h"
TEST(Smoke, Builds) { EXPECT_EQ(FLT_startup(), 0); }
