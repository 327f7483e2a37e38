/*
 * Passes whenever the test program builds with the host header and runs.
 */
#include <gtest/gtest.h>
#include "host/host.h"
TEST(Smoke, Split) { SUCCEED(); }
