// Shared helpers of the unit tests: a fresh host and state per test, a
// FIELD_TABLE built the way a COBOL program lays it out, and byte-escaped
// printing for failure messages (memory that ends right before an
// inaccessible page comes from ../guarded.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../escaped.h"
#include "../field_table.h"
#include "../guarded.h"
#include "../text.h"
#include "cgibind.h"
#include "frame/state.h"
#include "host/test_host.h"

namespace cgibind::testing {

// A freshly loaded library on a fresh host: what a new process finds.
inline void FRESH_PROCESS() {
  test_host::RESET();
  INITIALISE_STATE();
}

// Every test starts from a fresh process.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { FRESH_PROCESS(); }
  void TearDown() override { test_host::RESET(); }
};

// Bytes shown with C escapes for anything outside printable ASCII.
inline std::string ESCAPED(const std::string &bytes) {
  return ESCAPED_BYTES(bytes);
}

}  // namespace cgibind::testing
