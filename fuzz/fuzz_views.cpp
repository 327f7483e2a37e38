// Fuzz target: the display by record views against the model (reference.h),
// on arbitrary template file contents merged against the display table
// (display_fields.h), with views of several sizes and a read that fails at
// a byte of the file or at a record.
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
// blocks: the bytes the model writes (the views in writes of up to 4096
// bytes, none empty), the template left open alike, the same reads, the
// same counters in the table and the same file status.
#include <cstdint>
#include <string>

#include "display_fields.h"
#include "display_run.h"
#include "harness.h"
#include "host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  if (size < 3) return 0;
  BEGIN_INPUT("fuzz_views", data, size);
  const uint8_t settings = data[0];
  const bool dbcs = (settings & 0x01) != 0;
  static constexpr uint32_t VIEWS[] = {0, VIEW_LOOKAHEAD, VIEW_LOOKAHEAD + 7,
                                       5000};
  const uint32_t view = VIEWS[(settings >> 1) & 3];
  ReadFailures failures;
  if ((settings & 0x08) != 0)
    failures.at_byte = data[1] | static_cast<size_t>(data[2]) << 8;
  failures.read = settings >> 4;
  failures.read_status = "9\xc8";
  const std::string file(reinterpret_cast<const char *>(data) + 3, size - 3);

  Table &table = DISPLAY_FIELDS();
  const Displayed want = DISPLAY_BY_MODEL(file, table, failures, dbcs);
  for (const bool narrow : {false, true}) {
    const Displayed got =
        DISPLAY_ON_HOST(file, table, failures, dbcs, view, narrow);
    CHECK_BYTES("output", got.out, want.out);
    for (uint32_t written : got.sizes)
      CHECK_TRUE(written > 0 && written <= BUFFER,
                 "console writes of 1 to 4096 bytes");
    CHECK_NUMBER("templates open", got.open, want.open);
    CHECK_NUMBER("reads", static_cast<uint64_t>(got.reads),
                 static_cast<uint64_t>(want.reads));
    CHECK_BYTES("counters", got.counters, want.counters);
    CHECK_BYTES("file status", got.status, want.status);
  }
  return 0;
}
