// CBL_WRITE_BROWSER: the caller's text to the browser, unchanged, trimmed,
// HTML-escaped or both, staged in OUTPUT_BUFFER.
#include <cstring>

#include "bytes.h"
#include "frame/frame.h"
#include "output/output.h"

namespace cgibind {
namespace {

// Stages one piece whole, flushing first when it does not fit.
uint32_t STAGE_PIECE(const char *piece, uint32_t length, uint32_t fill) {
  if (fill + length > BUFFER_SIZE) FLUSH_STAGED(fill);
  std::memcpy(MODULE_STATE.OUTPUT_BUFFER + fill, piece, length);
  return fill + length;
}

// Mode decoding: 0 to 3 set both settings; any other mode keeps them.
void DECODE_WRITE_MODE() {
  ModuleState &s = MODULE_STATE;
  const int32_t mode = CALL_FRAME.WRITE_MODE;
  if (mode < 0 || mode > 3) return;
  s.WRITE_TRIM = (mode & 1) != 0;
  s.WRITE_ESCAPE = (mode & 2) != 0;
}

void WRITE_PLAIN(const unsigned char *data, uint32_t n) {
  while (n > 0) {
    uint32_t fill = n < BUFFER_SIZE ? n : BUFFER_SIZE;
    std::memcpy(MODULE_STATE.OUTPUT_BUFFER, data, fill);
    data += fill;
    n -= fill;
    FLUSH_STAGED(fill);
  }
}

#if defined(CGIBIND_SSE2)
// The four characters ESCAPE_TABLE replaces, found 16 bytes at a time:
// x | 0x02 is 0x3E for < and >, x | 0x04 is 0x26 for " and &.
constexpr bool TABLE_MARKS_EXACTLY(const char *set) {
  for (int c = 0; c < 256; ++c) {
    bool in_set = false;
    for (const char *p = set; *p != 0; ++p)
      in_set = in_set || static_cast<unsigned char>(*p) == c;
    if ((ESCAPE_TABLE.ENTRY[c].FLAG == 1) != in_set) return false;
  }
  return true;
}
static_assert(TABLE_MARKS_EXACTLY("\"&<>"),
              "the block scan below looks for exactly these four");

uint32_t ESCAPED_MASK(__m128i v) {
  const __m128i angle =
      _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
  const __m128i quote =
      _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26));
  return MASK_OF(_mm_or_si128(angle, quote));
}
#endif

constexpr bool REPLACEMENTS_AT_MOST(uint8_t length) {
  for (const EscapeEntry &e : ESCAPE_TABLE.ENTRY)
    if (e.LENGTH > length) return false;
  return true;
}
static_assert(REPLACEMENTS_AT_MOST(6), "the room checks below count on it");

// The last bytes of an escaped copy, fewer than a block, when the buffer
// has room for all of them escaped: a replacement text is at most 6 bytes
// and is stored with one 8-byte move, so no step needs a room check.
uint32_t ESCAPE_SHORT_TAIL(const unsigned char *data, uint32_t n,
                           uint32_t fill) {
  char *const out = MODULE_STATE.OUTPUT_BUFFER;
  for (uint32_t i = 0; i < n; ++i) {
    const EscapeEntry &e = ESCAPE_TABLE.ENTRY[data[i]];
    if (e.FLAG == 1) {
      std::memcpy(out + fill, e.TEXT, 8);
      fill += e.LENGTH;
    } else {
      out[fill++] = static_cast<char>(data[i]);
    }
  }
  return fill;
}

// The escaped copy in single-byte mode, by three paths:
// - block: while 16 input bytes and 16 bytes of room remain, a block is
//   stored as it is and the output moves on to its first escaped byte,
//   whose replacement is stored with one 8-byte move (only its length
//   counts); most of a long text goes this way;
// - short tail: fewer than 16 bytes left and room for all of them escaped,
//   so no step needs a room check (the end of most values);
// - byte with flush: near a full buffer, one byte or replacement at a time,
//   the buffer written first when the piece does not fit, so that a
//   replacement is never split.
uint32_t ESCAPE_SINGLE_BYTE(const unsigned char *data, uint32_t n,
                            uint32_t fill) {
  char *const out = MODULE_STATE.OUTPUT_BUFFER;
  uint32_t i = 0;
  while (i < n) {
#if defined(CGIBIND_SSE2)
    if (i + 16 <= n && fill + 16 <= BUFFER_SIZE) {
      const __m128i v = LOAD16(reinterpret_cast<const char *>(data + i));
      STORE16(out + fill, v);
      const uint32_t m = ESCAPED_MASK(v);
      if (m == 0) {
        i += 16;
        fill += 16;
        continue;
      }
      // The bytes before the first escaped one are in place; its
      // replacement follows them when it fits without a flush.
      const uint32_t t = FIRST_BIT(m);
      i += t;
      fill += t;
      const EscapeEntry &e = ESCAPE_TABLE.ENTRY[data[i]];
      if (fill + 8 <= BUFFER_SIZE) {
        std::memcpy(out + fill, e.TEXT, 8);
        fill += e.LENGTH;
        ++i;
        continue;
      }
    }
#endif
    if (n - i < 16 && fill + 8 * (n - i) <= BUFFER_SIZE)
      return ESCAPE_SHORT_TAIL(data + i, n - i, fill);
    const unsigned char c = data[i++];
    if (!IS_ESCAPED(c)) {
      if (fill == BUFFER_SIZE) FLUSH_STAGED(fill);
      out[fill++] = static_cast<char>(c);
      continue;
    }
    const EscapeEntry &e = ESCAPE_TABLE.ENTRY[c];
    if (fill + e.LENGTH > BUFFER_SIZE) FLUSH_STAGED(fill);
    std::memcpy(out + fill, e.TEXT, e.LENGTH);
    fill += e.LENGTH;
  }
  return fill;
}

// The escaped copy in double-byte mode, one piece at a time. A byte that
// ESCAPE_TABLE marks is always escaped, also right after a lead byte: a
// browser reads a lead byte followed by one of " & < > as an error and the
// ASCII byte again by itself. None of the four is a valid second byte in
// any double-byte set, so well-formed text keeps every pair.
uint32_t ESCAPE_DOUBLE_BYTE(const unsigned char *data, uint32_t n,
                            uint32_t fill) {
  uint32_t i = 0;
  while (i < n) {
    const unsigned char c = data[i];
    if (IS_ESCAPED(c)) {
      // The escape test comes first, also in double-byte mode.
      const EscapeEntry &e = ESCAPE_TABLE.ENTRY[c];
      fill = STAGE_PIECE(e.TEXT, e.LENGTH, fill);
      ++i;
    } else if (i + 1 < n && IS_LEAD_BYTE(data + i) &&
               !IS_ESCAPED(data[i + 1])) {
      // A double-byte pair goes out whole.
      fill = STAGE_PIECE(reinterpret_cast<const char *>(data + i), 2, fill);
      i += 2;
    } else {
      // A single-byte character, or a lead byte without a second byte in
      // the data or before a marked byte.
      fill = STAGE_PIECE(reinterpret_cast<const char *>(data + i), 1, fill);
      ++i;
    }
  }
  return fill;
}

}  // namespace

uint32_t ESCAPED_COPY(const unsigned char *data, uint32_t n, uint32_t fill) {
  return MODULE_STATE.DBCS_ACTIVE != 0 ? ESCAPE_DOUBLE_BYTE(data, n, fill)
                                       : ESCAPE_SINGLE_BYTE(data, n, fill);
}

void WRITE_BROWSER_DATA() {
  ModuleState &s = MODULE_STATE;
  if (s.OS_INFO_FETCHED == 0) GET_OS_INFO_ONCE();
  DECODE_WRITE_MODE();
  const uint32_t length = CALL_FRAME.WRITE_LENGTH;
  if (length == 0) return;  // no header, no text
  if (s.HEADER_SENT == 0) SEND_HEADER();

  const auto *data =
      static_cast<const unsigned char *>(CALL_FRAME.FIRST_ARGUMENT);
  uint32_t n = length;
  if (s.WRITE_TRIM == 1)
    n = TRIMMED_LENGTH(reinterpret_cast<const char *>(data), n);

  if (s.WRITE_ESCAPE == 1) {
    // The trimmed data bounds the pairs: a lead byte left last goes out
    // alone, never with a removed space.
    uint32_t fill = ESCAPED_COPY(data, n, 0);
    FLUSH_STAGED(fill);
  } else {
    WRITE_PLAIN(data, n);
  }
}

}  // namespace cgibind
