// Fuzz target: the display by record views against the display one record
// at a time (the reference), on arbitrary template file contents merged
// against the display table (display_fields.h), with views of several
// sizes and a read that fails at a byte of the file or at a record.
//
// Input: three bytes of settings, then the file's contents.
//   byte 0, 0x01   double-byte mode
//   byte 0, 0x06   views of: the whole file, VIEW_LOOKAHEAD bytes,
//                  VIEW_LOOKAHEAD + 7, 5000
//   byte 0, 0x08   the file fails from the byte that bytes 1-2 give
//                  (little-endian), with error number 5
//   byte 0, 0xF0   when not 0: read number byte0 >> 4 fails with "9" and
//                  error number 200
//
// Checked, for the views on the machine's widest blocks and on 16-byte
// blocks: both paths write the same bytes (the views in writes of up to
// 4096 bytes), leave the template open alike, count the same reads and
// leave the same counters in the table.
#include <cstdint>
#include <string>
#include <vector>

#include "binding/name_index.h"
#include "display_fields.h"
#include "frame/frame.h"
#include "frame/state.h"
#include "harness.h"
#include "host/test_host.h"
#include "reference.h"
#include "template/template.h"

namespace cgibind::fuzz {
namespace {

struct Outcome {
  std::string out;
  std::vector<uint32_t> sizes;
  uint32_t open = 0;
  uint32_t reads = 0;
  std::string counters;
};

// The counters of every entry of TABLE, as their four bytes.
std::string COUNTERS(const void *table) {
  const auto *entry = static_cast<const unsigned char *>(table);
  std::string counters;
  while (entry[0] != 0) {
    counters.append(reinterpret_cast<const char *>(entry) + 1 + entry[0] + 4,
                    4);
    entry += 1 + entry[0] + 16 + sizeof(void *);
  }
  return counters;
}

Outcome RUN(const std::string &file, uint8_t settings, size_t fail_at,
            void (*read)(), bool narrow = false) {
  Table &table = DISPLAY_FIELDS();
  table.RESET();
  FRESH_LIBRARY((settings & 0x01) != 0);
  if (narrow) test_host::USE_NARROW_VECTORS();
  test_host::ADD_FILE("/srv/cgi-bin/t.htm", file);
  static constexpr uint32_t VIEWS[] = {0, VIEW_LOOKAHEAD, VIEW_LOOKAHEAD + 7,
                                       5000};
  if (const uint32_t view = VIEWS[(settings >> 1) & 3]; view != 0)
    test_host::SET_VIEW_LENGTH(view);
  if ((settings & 0x08) != 0) test_host::FAIL_TEMPLATE_AT(fail_at, 5);
  if ((settings >> 4) != 0)
    test_host::FAIL_FILE(test_host::Op::EXTFH_READ, settings >> 4, "9\xc8");
  // The steps of CBL_DISPLAY_EXTERNAL.
  FORGET_NAME_INDEX();
  CALL_FRAME.FIRST_ARGUMENT = table.ENTRIES();
  CALL_FRAME.TEMPLATE_NAME = "t";
  CALL_FRAME.TEMPLATE_NAME_LENGTH = 1;
  INIT_ONCE();
  DISPLAY_TEMPLATE_READING(read);
  Outcome o{test_host::STDOUT(), test_host::WRITE_SIZES(),
            static_cast<uint32_t>(test_host::OPEN_TEMPLATES()),
            static_cast<uint32_t>(test_host::COUNT(test_host::Op::EXTFH_READ)),
            COUNTERS(table.ENTRIES())};
  CHECK_WRITES_FIT("display");
  test_host::RESET();
  return o;
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  if (size < 3) return 0;
  BEGIN_INPUT("fuzz_views", data, size);
  const uint8_t settings = data[0];
  const size_t fail_at = data[1] | static_cast<size_t>(data[2]) << 8;
  const std::string file(reinterpret_cast<const char *>(data) + 3, size - 3);
  const Outcome want = RUN(file, settings, fail_at, READ_TEMPLATE_RECORDS);
  // The views on the machine's widest blocks, and on 16-byte blocks.
  for (const bool narrow : {false, true}) {
    const Outcome got = RUN(file, settings, fail_at, READ_TEMPLATE, narrow);
    CHECK_BYTES("output", got.out, want.out);
    // The views write the lines in pieces of up to 4096 bytes (checked by
    // CHECK_WRITES_FIT), not one a line.
    for (uint32_t written : got.sizes)
      CHECK_TRUE(written > 0, "no empty console write");
    CHECK_NUMBER("templates open", got.open, want.open);
    CHECK_NUMBER("reads", got.reads, want.reads);
    CHECK_BYTES("counters", got.counters, want.counters);
  }
  return 0;
}
