// ESCAPED_COPY: text HTML-escaped into OUTPUT_BUFFER by ESCAPE_TABLE, 16
// bytes at a time where the machine has SSE2, a piece at a time in
// double-byte mode.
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
constexpr uint32_t LONGEST_REPLACEMENT = 6;
static_assert(REPLACEMENTS_AT_MOST(LONGEST_REPLACEMENT),
              "the room checks below count on it");

// True when N bytes escaped fit in the buffer from FILL on with 16 bytes to
// spare: room for the block and 8-byte stores of ESCAPE_FITTING, which then
// needs no room check.
inline bool FITS_ESCAPED(uint32_t n, uint32_t fill) {
  return n < BUFFER_SIZE && fill + LONGEST_REPLACEMENT * n + 16 <= BUFFER_SIZE;
}

#if defined(CGIBIND_SSE2)
// ESCAPE_TABLE's replacements for the block path, indexed by the low six
// bits of a marked byte: the text in the first bytes, its length in the
// last, so that one 8-byte move stores a replacement.
struct Replacement {
  char TEXT[7];
  uint8_t LENGTH;
};

struct ReplacementTable {
  Replacement ENTRY[64];
};

constexpr ReplacementTable MAKE_REPLACEMENT_TABLE() {
  ReplacementTable table{};
  for (int c = 0; c < 256; ++c) {
    const EscapeEntry &e = ESCAPE_TABLE.ENTRY[c];
    if (e.FLAG != 1) continue;
    Replacement &r = table.ENTRY[c & 63];
    for (int k = 0; k < 7; ++k) r.TEXT[k] = e.TEXT[k];
    r.LENGTH = e.LENGTH;
  }
  return table;
}

constexpr bool MARKED_BYTES_BELOW_64() {
  for (int c = 64; c < 256; ++c)
    if (ESCAPE_TABLE.ENTRY[c].FLAG == 1) return false;
  return true;
}
static_assert(MARKED_BYTES_BELOW_64(),
              "REPLACEMENT_TABLE holds every marked byte at its own place");

static_assert(sizeof(Replacement) == 8 &&
                  __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "ESCAPE_BLOCK reads a Replacement as one word");

alignas(8) constexpr ReplacementTable REPLACEMENT_TABLE =
    MAKE_REPLACEMENT_TABLE();

// Escapes the block P[0, 16) to OUT and returns the end of what it wrote;
// only P[0, length) counts, and no byte past it may be marked. The block is
// stored as it is; at each marked byte its replacement is stored with one
// 8-byte move (only its length counts), and the rest of the block, read
// again from after the byte, with one 16-byte move. Reads P[0, 32); writes
// at most 6 * length + 16 bytes.
inline char *ESCAPE_BLOCK(const unsigned char *p, uint32_t length, char *out) {
  const __m128i v = LOAD16(reinterpret_cast<const char *>(p));
  STORE16(out, v);
  // The mask in a machine word: a position taken from it needs no widening.
  unsigned long m = ESCAPED_MASK(v);
  // OUT is where byte 0 of the block would be: each replacement moves the
  // bytes after it on by its length less one.
  while (m != 0) {
    const auto t = static_cast<size_t>(__builtin_ctzl(m));
    m &= m - 1;
    uint64_t r;  // the Replacement: its length is the top byte
    std::memcpy(&r, &REPLACEMENT_TABLE.ENTRY[p[t] & 63], 8);
    std::memcpy(out + t, &r, 8);
    out += (r >> 56) - 1;
    STORE16(out + t + 1, LOAD16(reinterpret_cast<const char *>(p + t + 1)));
  }
  return out + length;
}

// An escaped copy that FITS_ESCAPED: blocks of the data itself while their
// second reads stay inside it (32 bytes or more left), then the last bytes,
// fewer than 32, from a zeroed local copy (0 is never marked), one or two
// blocks. A short value thus goes without a byte loop and without reading
// past its end.
inline uint32_t ESCAPE_FITTING(const unsigned char *data, uint32_t n,
                               uint32_t fill) {
  char *const start = MODULE_STATE.OUTPUT_BUFFER;
  char *out = start + fill;
  const unsigned char *const end = data + n;
  for (; end - data >= 32; data += 16) out = ESCAPE_BLOCK(data, 16, out);
  const auto rest = static_cast<uint32_t>(end - data);
  if (rest > 0) {
    alignas(16) unsigned char block[48] = {};
    COPY_SHORT(block, data, rest);
    if (rest <= 16) {
      out = ESCAPE_BLOCK(block, rest, out);
    } else {
      out = ESCAPE_BLOCK(block, 16, out);
      out = ESCAPE_BLOCK(block + 16, rest - 16, out);
    }
  }
  return static_cast<uint32_t>(out - start);
}

// The escaped copy of DATA[0, k), 0 < k < 32, where it may not fit in the
// buffer's rest: escaped into a local stage first, then moved into the
// buffer up to the first piece that does not fit (a replacement reaching
// past the buffer's end, or the byte at its end); the buffer is written
// before that piece and the rest starts the next one.
uint32_t ESCAPE_NEAR_END(const unsigned char *data, uint32_t k, uint32_t fill) {
  alignas(16) unsigned char block[48] = {};
  COPY_SHORT(block, data, k);
  char stage[LONGEST_REPLACEMENT * 32 + 16];
  char *end = ESCAPE_BLOCK(block, k < 16 ? k : 16, stage);
  if (k > 16) end = ESCAPE_BLOCK(block + 16, k - 16, end);
  const auto length = static_cast<uint32_t>(end - stage);
  const uint32_t room = BUFFER_SIZE - fill;
  uint32_t cut = length;  // the stage's bytes that go before a write
  if (length > room) {
    // The first piece that does not fit: a replacement that starts before
    // the buffer's end and reaches past it, else the byte at its end.
    cut = room;
    uint32_t m =
        ESCAPED_MASK(LOAD16(reinterpret_cast<const char *>(block))) |
        ESCAPED_MASK(LOAD16(reinterpret_cast<const char *>(block + 16))) << 16;
    uint32_t shift = 0;  // what the replacements so far add
    while (m != 0) {
      const uint32_t t = FIRST_BIT(m);
      m &= m - 1;
      const uint32_t start = t + shift;  // the replacement's place
      if (start >= room) break;
      const uint32_t size = REPLACEMENT_TABLE.ENTRY[block[t] & 63].LENGTH;
      if (start + size > room) {
        cut = start;
        break;
      }
      shift += size - 1;
    }
  }
  char *const out = MODULE_STATE.OUTPUT_BUFFER;
  std::memcpy(out + fill, stage, cut);
  fill += cut;
  if (cut == length) return fill;
  FLUSH_STAGED(fill);
  std::memcpy(out, stage + cut, length - cut);
  return length - cut;
}
#else
// An escaped copy that FITS_ESCAPED, one byte at a time: a replacement is
// stored with one 8-byte move (only its length counts).
uint32_t ESCAPE_FITTING(const unsigned char *data, uint32_t n, uint32_t fill) {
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
#endif

// Room that ESCAPE_BLOCK of a whole block may write into.
constexpr uint32_t BLOCK_ROOM = LONGEST_REPLACEMENT * 16 + 16;

// The escaped copy in single-byte mode, by three paths:
// - fitting: once the buffer has room for all the bytes left escaped
//   (short values, the end of a long text), no step needs a room check;
// - whole block: while 32 input bytes and BLOCK_ROOM bytes of room remain,
//   a block goes out with all its replacements (ESCAPE_BLOCK); most of a
//   long text goes this way;
// - near the end: up to 31 bytes through a local stage (ESCAPE_NEAR_END),
//   the buffer written before the first piece that does not fit, so that
//   a replacement is never split.
// Without SSE2 the last path takes one byte or replacement at a time.
// Out of line, as is ESCAPE_DOUBLE_BYTE: ESCAPED_COPY of a short value then
// saves none of the registers these loops need.
__attribute__((noinline)) uint32_t ESCAPE_SINGLE_BYTE(const unsigned char *data,
                                                      uint32_t n,
                                                      uint32_t fill) {
  char *const out = MODULE_STATE.OUTPUT_BUFFER;
  uint32_t i = 0;
  while (i < n) {
#if defined(CGIBIND_SSE2)
    if (n - i >= 32 && fill <= BUFFER_SIZE - BLOCK_ROOM) {
      const unsigned char *p = data + i;
      const unsigned char *const last = data + n - 32;
      char *o = out + fill;
      char *const o_last = out + BUFFER_SIZE - BLOCK_ROOM;
      do {
        o = ESCAPE_BLOCK(p, 16, o);
        p += 16;
      } while (p <= last && o <= o_last);
      i = static_cast<uint32_t>(p - data);
      fill = static_cast<uint32_t>(o - out);
      continue;
    }
    if (FITS_ESCAPED(n - i, fill)) return ESCAPE_FITTING(data + i, n - i, fill);
    const uint32_t k = n - i < 31 ? n - i : 31;
    fill = ESCAPE_NEAR_END(data + i, k, fill);
    i += k;
#else
    if (FITS_ESCAPED(n - i, fill)) return ESCAPE_FITTING(data + i, n - i, fill);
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
#endif
  }
  return fill;
}

// The escaped copy in double-byte mode, one piece at a time. A byte that
// ESCAPE_TABLE marks is always escaped, also right after a lead byte: a
// browser reads a lead byte followed by one of " & < > as an error and the
// ASCII byte again by itself. None of the four is a valid second byte in
// any double-byte set, so well-formed text keeps every pair.
__attribute__((noinline)) uint32_t ESCAPE_DOUBLE_BYTE(const unsigned char *data,
                                                      uint32_t n,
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
  if (MODULE_STATE.DBCS_ACTIVE != 0) return ESCAPE_DOUBLE_BYTE(data, n, fill);
  if (FITS_ESCAPED(n, fill)) return ESCAPE_FITTING(data, n, fill);
  return ESCAPE_SINGLE_BYTE(data, n, fill);
}

}  // namespace cgibind
