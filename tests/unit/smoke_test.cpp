/*
 * Calls TAVRIN without the HostTest fixture or any setup, expecting 0.
 */
#include <gtest/gtest.h>
#include "cgibind.h"
TEST(Smoke, Tavrin) { EXPECT_EQ(TAVRIN(), 0); }
