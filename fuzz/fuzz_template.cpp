// Fuzz target: CBL_DISPLAY_EXTERNAL over arbitrary template file contents,
// merged against the display table (display_fields.h), optionally with a
// failed read, a second display and the cancel entry between them.
//
// Input: one byte of flags, then the file's contents.
//   flag 0x01     double-byte mode
//   flag 0x02     a second display after the first
//   flag 0x04     cgibind_cancel between the two displays
//   flags 0xF8    when not 0: read number flags >> 3 of the file handler
//                 fails, with status "9" and error number flags
//
// Checked: the bytes written against the reading and merge rules (the header
// once, then every record merged, or the error lines: 56 bytes for the failed
// read, which leaves the file open; 321 bytes with status 41 for a display
// while it is open); whether the file is open at the end; the return codes; the
// table's counters and every field's memory unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "cgibind.h"
#include "display_fields.h"
#include "display_run.h"
#include "frame/state.h"
#include "harness.h"
#include "host/test_host.h"
#include "reference.h"

namespace cgibind::fuzz {
namespace {

void CHECK_DISPLAYED(const std::string &what, const DisplayModel &d) {
  // The bytes as the reference writes them; the display writes its lines in
  // pieces of up to 4096 bytes (CHECK_WRITES_FIT), not one a line as the
  // reference does.
  CHECK_BYTES(what + ": output", test_host::STDOUT(), d.CONSOLE().text);
  CHECK_NUMBER(what + ": templates open",
               static_cast<uint32_t>(test_host::OPEN_TEMPLATES()),
               d.OPEN() ? 1 : 0);
  CHECK_TRUE(
      (MODULE_STATE.TEMPLATE_FILE.OPEN_STATE < OPEN_STATE_CLOSED) == d.OPEN(),
      what + ": TEMPLATE_FILE open state");
  CHECK_TRUE(MODULE_STATE.OUTPUT_LENGTH <= BUFFER,
             what + ": OUTPUT_LENGTH <= 4096");
  CHECK_WRITES_FIT(what);
  // The header first, in its two writes (the comparison with the
  // reference above has it once).
  const std::vector<uint32_t> sizes = test_host::WRITE_SIZES();
  CHECK_TRUE(sizes.size() >= 2 && sizes[0] == 24 && sizes[1] == 1 &&
                 test_host::STDOUT().compare(0, 25, HEADER_LINE + "\n") == 0,
             what + ": the header first");
  CHECK_NUMBER(what + ": PROCESS_MODE", MODULE_STATE.PROCESS_MODE,
               MODE_DISPLAYING);
  DISPLAY_FIELDS().CHECK_MEMORY(what);
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  if (size == 0) return 0;
  BEGIN_INPUT("fuzz_template", data, size);
  const uint8_t flags = data[0];
  const std::string file(reinterpret_cast<const char *>(data) + 1, size - 1);

  Table &table = DISPLAY_FIELDS();
  table.RESET();
  ReadFailures failures;
  failures.read = flags >> 3;
  failures.read_status = std::string(1, '9') + static_cast<char>(flags);
  DisplayModel d(file, failures, (flags & 0x01) != 0, table);
  FRESH_LIBRARY((flags & 0x01) != 0);
  test_host::ADD_FILE(TEMPLATE_PATH, file);
  if (failures.read != 0)
    test_host::FAIL_FILE(test_host::Op::EXTFH_READ, failures.read,
                         failures.read_status);

  CHECK_NUMBER(
      "first display: return code",
      static_cast<uint32_t>(CBL_DISPLAY_EXTERNAL(table.ENTRIES(), "t", 1)), 0);
  d.DISPLAY();
  CHECK_DISPLAYED("first display", d);
  if ((flags & 0x04) != 0) {
    CHECK_NUMBER("cancel: return code", static_cast<uint32_t>(cgibind_cancel()),
                 0);
    d.CANCEL();
    CHECK_DISPLAYED("after the cancel entry", d);
  }
  if ((flags & 0x02) != 0) {
    CHECK_NUMBER(
        "second display: return code",
        static_cast<uint32_t>(CBL_DISPLAY_EXTERNAL(table.ENTRIES(), "t", 1)),
        0);
    d.DISPLAY();
    CHECK_DISPLAYED("second display", d);
  }
  test_host::RESET();
  return 0;
}
