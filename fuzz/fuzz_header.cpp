// Fuzz target: cgibind_header with arbitrary lines, then the first output
// that sends the header, then optionally the same lines again.
//
// Input: one byte of flags, then the lines, each a two-byte big-endian
// length (of which the low 14 bits count) and that many bytes; the last
// line is cut at the end of the input.
//   flags & 0x03  the first output: 0 a write of one space in mode 1;
//                 1 an escaped write of "<b>"; 2 a display of a one-line
//                 template; 3 none
//   flag 0x04     after the output, the lines given again
//
// Each line lies at the end of memory that a faulting page follows, so a
// read past the caller's length faults. Checked: every result against the
// rules; the lines kept; the bytes written and the size of every console
// write; and, said
// directly, that the header holds no CR, no NUL and no line but the lines
// taken (each a token name and a colon), the library's content type when
// none was given, and the empty line, so no CR or LF that a caller gave
// ever reaches it.
#include <cstdint>
#include <string>
#include <vector>

#include "cgibind.h"
#include "frame/state.h"
#include "harness.h"
#include "host/test_host.h"
#include "reference.h"

namespace cgibind::fuzz {
namespace {

const std::string TEMPLATE = "/srv/cgi-bin/t.htm";

GuardedBytes &LINE_MEMORY() {
  static GuardedBytes memory(1 << 16);
  return memory;
}

std::vector<std::string> LINES(const uint8_t *data, size_t size) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p + 2 <= size) {
    size_t n = static_cast<size_t>((data[p] & 0x3F) << 8 | data[p + 1]);
    p += 2;
    if (n > size - p) n = size - p;
    lines.emplace_back(reinterpret_cast<const char *>(data) + p, n);
    p += n;
  }
  return lines;
}

int32_t GIVE(const std::string &line) {
  const char *at = LINE_MEMORY().PLACE_AT_END(line);
  return cgibind_header(at, static_cast<uint32_t>(line.size()));
}

// The header's properties, said without the reference.
void CHECK_HEADER_SHAPE(const std::string &out, const HeaderLines &lines) {
  const size_t end = out.find("\n\n");
  CHECK_TRUE(end != std::string::npos, "the header ends in an empty line");
  const std::string header = out.substr(0, end + 1);
  CHECK_TRUE(header.find('\r') == std::string::npos, "no CR in the header");
  CHECK_TRUE(header.find('\0') == std::string::npos, "no NUL in the header");
  const std::vector<std::string> got = SPLIT(header, '\n');
  // The split leaves an empty piece after the last line feed.
  CHECK_NUMBER("header lines", got.size() - 1,
               lines.count + (lines.content_type ? 0 : 1));
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    const std::string &line = got[i];
    const size_t colon = line.find(':');
    CHECK_TRUE(
        colon != std::string::npos && colon > 0,
        "header line " + std::to_string(i) + " has a name: " + ESCAPED(line));
  }
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  if (size == 0) return 0;
  BEGIN_INPUT("fuzz_header", data, size);
  const uint8_t flags = data[0];
  const int output = flags & 0x03;
  const std::vector<std::string> lines = LINES(data + 1, size - 1);

  FRESH_LIBRARY(false);
  test_host::ADD_FILE(TEMPLATE, "x\n");
  static unsigned char empty_table[1] = {0};

  HeaderLines taken;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int32_t want = TAKE_HEADER_LINE(lines[i], false, taken);
    CHECK_NUMBER(
        "line " + std::to_string(i) + " " + ESCAPED(lines[i], 80) + ": result",
        static_cast<uint32_t>(GIVE(lines[i])), static_cast<uint32_t>(want));
  }
  CHECK_NUMBER("lines taken", MODULE_STATE.HEADER_LINE_COUNT, taken.count);
  CHECK_BYTES(
      "the lines kept",
      std::string(MODULE_STATE.HEADER_LINES, MODULE_STATE.HEADER_LINES_USED),
      taken.text);
  CHECK_NUMBER("nothing written before the output", test_host::STDOUT().size(),
               0);

  Console want;
  if (output != 3) SEND_HEADER(taken, want);
  switch (output) {
    case 0:
      CBL_WRITE_BROWSER(" ", 1, 1);
      break;
    case 1:
      CBL_WRITE_BROWSER("<b>", 3, 2);
      want.WRITE("&lt;b&gt;");
      break;
    case 2:
      CBL_DISPLAY_EXTERNAL(empty_table, "t", 1);
      want.WRITE("x\n");
      break;
    default:
      break;
  }

  if ((flags & 0x04) != 0) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const int32_t again = TAKE_HEADER_LINE(lines[i], output != 3, taken);
      CHECK_NUMBER("line " + std::to_string(i) + " again: result",
                   static_cast<uint32_t>(GIVE(lines[i])),
                   static_cast<uint32_t>(again));
    }
  }

  CHECK_BYTES("output", test_host::STDOUT(), want.text);
  CHECK_SIZES("console write sizes", test_host::WRITE_SIZES(), want.sizes);
  // The taken lines go out in one write of up to HEADER_ROOM bytes, so
  // the 4096-byte bound of the writers does not apply here.
  if (output != 3) CHECK_HEADER_SHAPE(test_host::STDOUT(), taken);
  test_host::RESET();
  return 0;
}
