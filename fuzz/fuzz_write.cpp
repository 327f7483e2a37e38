// Fuzz target: CBL_WRITE_BROWSER with arbitrary data and modes, in single-
// and double-byte mode, one or two calls in a process, optionally after a
// call of length 0 whose mode must still count.
//
// Input: flags, the mode byte of the first call, that of the second, then
// the data (split in two halves when there are two calls).
//   flag 0x01  double-byte mode
//   flag 0x02  two calls
//   flag 0x04  first a call of length 0 with mode (flags >> 4) & 3
// A mode byte below 0xF0 gives the mode byte % 5 (4: a mode outside 0-3,
// which keeps the settings); from 0xF0 on, a negative mode.
//
// The data lies at the end of memory that a faulting page follows, so a
// read past the caller's length faults. Checked: the bytes written and the
// size of every console write, against the write rules; and, said directly,
// for each call: unchanged data comes out unchanged; escaped data without
// double-byte mode holds no raw " & < > and, unescaped, gives back the
// data; trimmed data loses exactly its trailing spaces; the header comes
// once, before all text; no write and no OUTPUT_LENGTH above 4096.
#include <cstdint>
#include <string>

#include "cgibind.h"
#include "frame/state.h"
#include "harness.h"
#include "host/test_host.h"
#include "reference.h"

namespace cgibind::fuzz {
namespace {

int32_t MODE(uint8_t b) {
  return b < 0xF0 ? b % 5 : static_cast<int32_t>(b) - 256;
}

GuardedBytes &DATA_MEMORY() {
  static GuardedBytes memory(1 << 20);
  return memory;
}

// Properties of one call's text (its output after the header), said
// directly rather than by the reference.
void CHECK_CALL(const std::string &what, const std::string &data,
                const std::string &text, const WriteSettings &settings,
                bool dbcs) {
  size_t n = data.size();
  if (settings.trim)
    while (n > 0 && data[n - 1] == ' ') --n;
  const std::string kept = data.substr(0, n);
  if (!settings.escape) {
    CHECK_BYTES(what + ": unescaped output equals the data written", text,
                kept);
    return;
  }
  if (dbcs) return;  // a pair's second byte is never escaped
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' || c == '>' || c == '"')
      FAIL(what + ": a raw < > or \" in escaped output, at byte " +
               std::to_string(i),
           text, UNESCAPE(text));
    if (c == '&' && text.compare(i, 6, "&quot;") != 0 &&
        text.compare(i, 5, "&amp;") != 0 && text.compare(i, 4, "&lt;") != 0 &&
        text.compare(i, 4, "&gt;") != 0)
      FAIL(what + ": an & of escaped output that starts no escape, at byte " +
               std::to_string(i),
           text, UNESCAPE(text));
  }
  CHECK_BYTES(what + ": escaped output, unescaped, equals the data written",
              UNESCAPE(text), kept);
}

}  // namespace
}  // namespace cgibind::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace cgibind;
  using namespace cgibind::fuzz;
  if (size < 3) return 0;
  BEGIN_INPUT("fuzz_write", data, size);
  const uint8_t flags = data[0];
  const bool dbcs = (flags & 0x01) != 0;
  const std::string bytes(reinterpret_cast<const char *>(data) + 3, size - 3);
  if (bytes.size() > DATA_MEMORY().size()) return 0;

  struct Call {
    std::string data;
    int32_t mode;
  };
  std::vector<Call> calls;
  if ((flags & 0x04) != 0) calls.push_back({"", (flags >> 4) & 3});
  if ((flags & 0x02) != 0) {
    calls.push_back({bytes.substr(0, bytes.size() / 2), MODE(data[1])});
    calls.push_back({bytes.substr(bytes.size() / 2), MODE(data[2])});
  } else {
    calls.push_back({bytes, MODE(data[1])});
  }

  FRESH_LIBRARY(dbcs);
  const ModuleState &s = MODULE_STATE;
  WriteSettings settings;
  Console want;
  for (size_t n = 0; n < calls.size(); ++n) {
    const Call &c = calls[n];
    const std::string what = "call " + std::to_string(n + 1) + " (mode " +
                             std::to_string(c.mode) + ", " +
                             std::to_string(c.data.size()) + " bytes" +
                             (dbcs ? ", double-byte)" : ")");
    const bool header_before = settings.header_sent;
    const size_t before = test_host::STDOUT().size();
    const char *at = DATA_MEMORY().PLACE_AT_END(c.data);
    const int32_t rc =
        CBL_WRITE_BROWSER(at, static_cast<uint32_t>(c.data.size()), c.mode);
    CHECK_NUMBER(what + ": return code", static_cast<uint32_t>(rc), 0);
    WRITE_BROWSER(c.data, c.mode, dbcs, settings, want);
    CHECK_TRUE(s.OUTPUT_LENGTH <= BUFFER, what + ": OUTPUT_LENGTH <= 4096");

    std::string text = test_host::STDOUT().substr(before);
    if (!header_before && settings.header_sent) {
      CHECK_BYTES(what + ": the header first", text.substr(0, 25),
                  fuzz::HEADER_LINE + "\n");
      text = text.substr(25);
    }
    CHECK_CALL(what, c.data, text, settings, dbcs);
  }
  CHECK_BYTES("output", test_host::STDOUT(), want.text);
  CHECK_SIZES("console write sizes", test_host::WRITE_SIZES(), want.sizes);
  CHECK_WRITES_FIT("the writes");
  test_host::RESET();
  return 0;
}
