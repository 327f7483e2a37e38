// CBL_WRITE_BROWSER and ESCAPED_COPY against a plain model of their
// pieces: the output bytes and the size of every console write, for data
// that puts the escaped characters at every offset of the 16-byte blocks
// the writer scans and across the 4096-byte buffer.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "output/output.h"

namespace cgibind::testing {
namespace {

struct Written {
  std::string bytes;
  std::vector<uint32_t> sizes;
};

bool MARKED(char c) {
  return c == '"' || c == '&' || c == '<' || c == '>';
}

// Shift_JIS lead bytes, as the test host's USE_SHIFT_JIS_LEAD_BYTES has them.
bool LEAD(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
}

// The pieces the writer stages: a replacement text, one byte, or in
// double-byte mode a lead byte with a second byte that is not marked.
std::vector<std::string> PIECES(const std::string &data, bool escape,
                                bool dbcs) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    std::string piece(1, c);
    if (escape) {
      if (c == '"') piece = "&quot;";
      if (c == '&') piece = "&amp;";
      if (c == '<') piece = "&lt;";
      if (c == '>') piece = "&gt;";
      if (dbcs && !MARKED(c) && LEAD(c) && i + 1 < data.size() &&
          !MARKED(data[i + 1]))
        piece += data[++i];
    }
    pieces.push_back(piece);
  }
  return pieces;
}

// Pieces as the writer stages them: a write goes out when the next piece
// would not fit, and once at the end.
Written MODEL(const std::string &data, bool trim, bool escape) {
  Written w;
  size_t n = data.size();
  if (trim)
    while (n > 0 && data[n - 1] == ' ') --n;
  const std::vector<std::string> pieces =
      PIECES(data.substr(0, n), escape, false);
  size_t fill = 0;
  for (const std::string &piece : pieces) {
    if (fill + piece.size() > BUFFER_SIZE || (!escape && fill == BUFFER_SIZE)) {
      w.sizes.push_back(static_cast<uint32_t>(fill));
      fill = 0;
    }
    w.bytes += piece;
    fill += piece.size();
  }
  if (fill > 0) w.sizes.push_back(static_cast<uint32_t>(fill));
  return w;
}

Written LIBRARY(const std::string &data, int32_t mode) {
  FRESH_PROCESS();
  CBL_WRITE_BROWSER("", 0, 0);  // no header: the writes below are data only
  MODULE_STATE.HEADER_SENT = 1;
  CBL_WRITE_BROWSER(data.data(), static_cast<uint32_t>(data.size()), mode);
  return Written{test_host::STDOUT(), test_host::WRITE_SIZES()};
}

std::vector<std::string> INPUTS() {
  std::vector<std::string> inputs;
  for (size_t lead = 0; lead < 40; ++lead)
    for (char special : std::string("\"&<>"))
      inputs.push_back(std::string(lead, 'a') + special + "bcd" +
                       std::string(lead % 13, ' '));
  // Across the buffer's end: runs and escapes that end at 4096 exactly,
  // one byte before and one after.
  for (size_t at = 4070; at < 4110; ++at)
    for (char special : std::string("<\"x"))
      inputs.push_back(std::string(at, 'b') + special + std::string(30, 'c'));
  uint32_t state = 99;
  const std::string alphabet = "abc \"&<>\x80\xfe";
  for (size_t k = 0; k < 200; ++k) {
    std::string s;
    const size_t length = (k * 97) % 9000;
    for (size_t j = 0; j < length; ++j) {
      state = state * 1103515245u + 12345u;
      s += alphabet[(state >> 16) % alphabet.size()];
    }
    inputs.push_back(s);
  }
  return inputs;
}

using WriteModelTest = HostTest;

// The 64 bytes of MODULE_STATE after OUTPUT_BUFFER, where a store past the
// buffer's end would land (today the start of DIRECTORY_PART).
char *AFTER_OUTPUT_BUFFER() {
  return reinterpret_cast<char *>(&MODULE_STATE) +
         offsetof(ModuleState, OUTPUT_BUFFER) + BUFFER_SIZE;
}

// FILL bytes staged before a copy, a repeating alphabet.
std::string LETTERS_BEFORE(uint32_t fill) {
  std::string s(fill, ' ');
  for (uint32_t i = 0; i < fill; ++i) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

TEST_F(WriteModelTest, EveryModeMatchesThePieceModel) {
  for (const std::string &data : INPUTS()) {
    for (int32_t mode = 0; mode <= 3; ++mode) {
      const Written want = MODEL(data, mode & 1, mode & 2);
      const Written got = LIBRARY(data, mode);
      ASSERT_EQ(got.bytes, want.bytes)
          << "mode " << mode << ", input " << ESCAPED(data.substr(0, 200));
      ASSERT_EQ(got.sizes, want.sizes)
          << "mode " << mode << ", input of " << data.size() << " bytes";
    }
  }
}

// Values as the merge hands them to ESCAPED_COPY: every length up to 40
// with a marked character at every position (both ends of the one or
// two blocks and of the bytes after them), all marked, lead bytes at the
// ends of blocks, and mixed runs with NUL, lead bytes and bytes that
// differ from marked ones in one bit.
std::vector<std::string> SHORT_VALUES() {
  std::vector<std::string> values;
  for (size_t n = 0; n <= 40; ++n) {
    std::string letters(n, ' ');
    for (size_t i = 0; i < n; ++i) letters[i] = static_cast<char>('a' + i);
    for (size_t at = 0; at < n; ++at) {
      values.push_back(letters);
      values.back()[at] = "\"&<>"[(n + at) % 4];  // each at every place
    }
    values.push_back(std::string(n, '"'));
  }
  for (size_t at : {14u, 15u, 16u, 30u, 31u, 32u})
    for (const char *after : {"<", "\xa0", "", "&x"})
      values.push_back(std::string(at, 'a') + "\x82" + after);
  uint32_t state = 7;
  static const char ALPHABET[] = "ab\0\"&<>\x82\xa6\xbe=?$'\xe0";
  const std::string alphabet(ALPHABET, sizeof ALPHABET - 1);
  for (size_t k = 0; k < 300; ++k) {
    std::string s;
    for (size_t j = 0; j < k % 41; ++j) {
      state = state * 1103515245u + 12345u;
      s += alphabet[(state >> 16) % alphabet.size()];
    }
    values.push_back(s);
  }
  return values;
}

// Values that do not fit the buffer's rest escaped, for the block paths
// near its end: all marked, mixed, and a mark at the last byte of every
// block, with 31 bytes after the last whole block.
std::vector<std::string> LONG_VALUES() {
  std::vector<std::string> values = {
      std::string(700, '"'), REPEAT("ab<cdefghijklmnopqrstuvwxyz&\"", 25)};
  for (size_t n : {63u, 95u}) {
    values.push_back(std::string(n, 'x'));
    for (size_t at = 15; at < n; at += 16) values.back()[at] = '"';
  }
  return values;
}

// ESCAPED_COPY of VALUE (in MEMORY, before an unreadable page) from FILL,
// against the pieces: the bytes staged before it stay, pieces go out
// whole, a write goes out when the next piece would not fit (and here,
// once at the end), and nothing past the buffer is written.
void CHECK_ESCAPED_COPY(GuardedBytes &memory, const std::string &value,
                        bool dbcs, uint32_t fill) {
  FRESH_PROCESS();
  if (dbcs) {
    test_host::USE_SHIFT_JIS_LEAD_BYTES();
    MODULE_STATE.DBCS_ACTIVE = 1;
  }
  const std::string staged = LETTERS_BEFORE(fill);
  std::memcpy(MODULE_STATE.OUTPUT_BUFFER, staged.data(), fill);
  std::memset(AFTER_OUTPUT_BUFFER(), 0xA5, 64);  // no copy writes it
  const auto *at =
      reinterpret_cast<unsigned char *>(memory.PLACE_AT_END(value));
  uint32_t got = ESCAPED_COPY(at, static_cast<uint32_t>(value.size()), fill);
  ASSERT_LE(got, BUFFER_SIZE);
  FLUSH_STAGED(got);

  Written want{staged, {}};
  uint32_t position = fill;
  for (const std::string &piece : PIECES(value, true, dbcs)) {
    if (position + piece.size() > BUFFER_SIZE) {
      want.sizes.push_back(position);
      position = 0;
    }
    want.bytes += piece;
    position += static_cast<uint32_t>(piece.size());
  }
  if (position > 0) want.sizes.push_back(position);
  const std::string what = std::string(dbcs ? "double-byte, " : "") + "fill " +
                           std::to_string(fill) + ", value " + ESCAPED(value);
  ASSERT_EQ(ESCAPED(test_host::STDOUT()), ESCAPED(want.bytes)) << what;
  ASSERT_EQ(test_host::WRITE_SIZES(), want.sizes) << what;
  ASSERT_EQ(ESCAPED(std::string(AFTER_OUTPUT_BUFFER(), 64)),
            ESCAPED(std::string(64, '\xA5')))
      << "written past the buffer: " << what;
}

// ESCAPED_COPY from fill positions that put a short value's end at the
// buffer's end and around it, and around the room the paths without room
// checks need (112: a block of 16 six-byte replacements and a 16-byte
// store); a long value from every fill near the buffer's end.
TEST_F(WriteModelTest, EscapedCopyFromAnyFillMatchesThePieceModel) {
  GuardedBytes memory(1024);
  for (bool dbcs : {false, true}) {
    for (const std::string &value : SHORT_VALUES()) {
      // Double-byte mode differs only for values with a lead byte.
      if (dbcs && std::none_of(value.begin(), value.end(), LEAD)) continue;
      const auto n = static_cast<uint32_t>(value.size());
      uint32_t escaped = 0;
      for (const std::string &piece : PIECES(value, true, dbcs))
        escaped += static_cast<uint32_t>(piece.size());
      for (uint32_t end :
           {0u, 1u, 15u, 96u, 111u, 112u, 113u, 16 + 6 * n, 17 + 6 * n,
            escaped - 1, escaped, escaped + 1, BUFFER_SIZE}) {
        if (end > BUFFER_SIZE) continue;  // also wrapped: 0 - 1
        CHECK_ESCAPED_COPY(memory, value, dbcs, BUFFER_SIZE - end);
        if (HasFatalFailure()) return;
      }
    }
    for (const std::string &value : LONG_VALUES())
      for (uint32_t fill = BUFFER_SIZE - 420; fill <= BUFFER_SIZE; ++fill) {
        CHECK_ESCAPED_COPY(memory, value, dbcs, fill);
        if (HasFatalFailure()) return;
      }
  }
}

}  // namespace
}  // namespace cgibind::testing
