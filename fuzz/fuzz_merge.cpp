// Fuzz target: the merge of arbitrary template lines, each the one record of
// a view (tests/line_view.h), against the display table (display_fields.h:
// values with markup, "%%" and Shift_JIS text), in single- and double-byte
// mode, on the machine's widest blocks or on 16-byte blocks.
//
// Input: one byte of flags, then the lines, separated by line feeds (each
// cut at 4096 bytes).
//   flag 0x01      double-byte mode
//   flags 0x06     the counter of the repeating field "rep" starts at 0-3
//   flag 0x08      the bytes of the view past the line are "%" (else
//                  "!"), so that a read past the line shows
//   flag 0x10      the merge on 16-byte blocks
//
// Checked: the bytes written and the size of every console write, against
// the merge rules (a difference is reported with the line that made it);
// OUTPUT_LENGTH after every line and every write at most 4096. At the end: the
// table's counters, and every field's memory, guard bytes included, unchanged.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/line_view.h"
#include "display_fields.h"
#include "frame/state.h"
#include "harness.h"
#include "host/test_host.h"
#include "reference.h"
#include "template/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  if (size == 0) return 0;
  BEGIN_INPUT("fuzz_merge", data, size);
  const uint8_t flags = data[0];
  const bool dbcs = (flags & 0x01) != 0;
  const char past_line = (flags & 0x08) != 0 ? '%' : '!';
  const std::vector<std::string> lines = SPLIT(
      std::string(reinterpret_cast<const char *>(data) + 1, size - 1), '\n');

  Table &table = DISPLAY_FIELDS();
  table.RESET();
  table.SET_COUNTER(REPEATING_FIELD, static_cast<uint32_t>((flags >> 1) & 3));
  FRESH_LIBRARY(dbcs);
  ModuleState &s = MODULE_STATE;
  s.DBCS_ACTIVE = dbcs ? 1 : 0;
  s.OS_INFO_FETCHED = 1;
  s.HEADER_SENT = 1;
  s.PROCESS_MODE = MODE_DISPLAYING;
  s.WIDE_VECTORS = (flags & 0x10) == 0 && HOST_WIDE_VECTORS() ? 1 : 0;
  CALL_FRAME.FIRST_ARGUMENT = table.ENTRIES();
  std::memset(s.OUTPUT_BUFFER, '#', BUFFER);

  Console want;
  std::vector<size_t> line_ends;  // output bytes after each line
  std::vector<size_t> line_writes;
  for (const std::string &text : lines) {
    const std::string line = text.substr(0, BUFFER);
    LineView(line, past_line).MERGE();
    fuzz::MERGE_LINE(line, table, dbcs, want);
    line_ends.push_back(want.text.size());
    line_writes.push_back(want.sizes.size());
    CHECK_TRUE(s.OUTPUT_LENGTH <= BUFFER, "OUTPUT_LENGTH <= 4096");
    CHECK_TRUE(s.NAME_USED <= BUFFER, "NAME_USED <= 4096");
  }

  // A difference is reported with the line that made it.
  const std::string got = test_host::STDOUT();
  const std::vector<uint32_t> got_sizes = test_host::WRITE_SIZES();
  if (got != want.text || got_sizes != want.sizes) {
    size_t n = 0;
    while (n + 1 < lines.size() && line_ends[n] <= got.size() &&
           got.compare(0, line_ends[n], want.text, 0, line_ends[n]) == 0 &&
           got_sizes.size() >= line_writes[n] &&
           std::equal(want.sizes.begin(),
                      want.sizes.begin() + static_cast<long>(line_writes[n]),
                      got_sizes.begin()))
      ++n;
    const size_t from = n == 0 ? 0 : line_ends[n - 1];
    const size_t writes_from = n == 0 ? 0 : line_writes[n - 1];
    const std::string what = "line " + std::to_string(n + 1) + " " +
                             ESCAPED(lines[n].substr(0, BUFFER), 200) +
                             (dbcs ? " (double-byte)" : "");
    CHECK_BYTES(
        what + ": output",
        got.substr(from < got.size() ? from : got.size(), line_ends[n] - from),
        want.text.substr(from, line_ends[n] - from));
    CHECK_SIZES(
        what + ": console write sizes",
        std::vector<uint32_t>(
            got_sizes.begin() + static_cast<long>(writes_from < got_sizes.size()
                                                      ? writes_from
                                                      : got_sizes.size()),
            got_sizes.end()),
        std::vector<uint32_t>(
            want.sizes.begin() + static_cast<long>(writes_from),
            want.sizes.end()));
    CHECK_BYTES("output", got, want.text);
  }
  CHECK_WRITES_FIT("the merge");
  table.CHECK_MEMORY("after the merge");
  test_host::RESET();
  return 0;
}
