// cgibind_json_write: a table's fields as one compact JSON object, staged
// in OUTPUT_BUFFER like every other write.
//
// Members come in table order. Dotted names nest: the entries under a
// prefix ("addr." of "addr.city") make one object where the prefix first
// appears; when every entry under a prefix repeats with the same maximum,
// the prefix is an array of objects, one for each occurrence up to the
// last in which any of them is not all spaces. Any other repeating entry
// is an array of its occurrences up to the last that is not all spaces. A
// value is its field's bytes without trailing spaces, as a JSON string.
// The table is read afresh for each object (nothing is allocated), from
// the object's first entry on: a table of n entries costs each object the
// steps from its first entry to the end, and a group whose entries are
// not next to each other a look back at each entry where it comes again.
#include <cstring>

#include "binding/binding.h"
#include "binding/name_index.h"
#include "bytes.h"
#include "frame/frame.h"
#include "frame/notes.h"
#include "output/output.h"

namespace cgibind {
namespace {

constexpr uint32_t NO_OCCURRENCE = UINT32_MAX;

// One entry of the table.
struct Entry {
  const unsigned char *AT;
  const char *NAME;
  uint32_t NAME_LENGTH;  // without trailing spaces
  uint32_t LENGTH;
  uint32_t MAXIMUM;
  uint32_t STRIDE;
  uintptr_t BASE;
};

Entry READ_ENTRY(const unsigned char *at) {
  Entry e;
  e.AT = at;
  e.NAME = reinterpret_cast<const char *>(at + 1);
  e.NAME_LENGTH = TRIMMED_LENGTH(e.NAME, at[0]);
  const unsigned char *fields = at + 1 + at[0];
  e.LENGTH = LOAD_BE32(fields + FIELD_LENGTH_AT);
  e.MAXIMUM = LOAD_BE32(fields + MAXIMUM_AT);
  e.STRIDE = LOAD_BE32(fields + STRIDE_AT);
  e.BASE = 0;
  std::memcpy(&e.BASE, fields + BASE_AT, sizeof e.BASE);
  return e;
}

const unsigned char *NEXT_ENTRY(const unsigned char *at) {
  return at + ENTRY_FIXED_SIZE + at[0];
}

// Occurrence K of E, without its trailing spaces: *N its length.
const unsigned char *OCCURRENCE(const Entry &e, uint32_t k, uint32_t *n) {
  const auto *at = reinterpret_cast<const unsigned char *>(
      e.BASE + static_cast<uintptr_t>(e.STRIDE) * k);
  *n = TRIMMED_LENGTH(reinterpret_cast<const char *>(at), e.LENGTH);
  return at;
}

// The number of E's occurrences up to the last that is not all spaces.
uint32_t USED_OCCURRENCES(const Entry &e) {
  for (uint32_t k = e.MAXIMUM; k > 0; --k) {
    uint32_t n = 0;
    OCCURRENCE(e, k - 1, &n);
    if (n > 0) return k;
  }
  return 0;
}

// Whether E lies under PREFIX (PREFIX_LENGTH bytes, ending in "." or
// empty) and decides for its name: a later entry of the same name is never
// found by a lookup, so it is not written either. An entry named as the
// prefix itself ("a.") is its member "".
bool MEMBER_OF(const Entry &e, const char *prefix, uint32_t prefix_length) {
  if (e.NAME_LENGTH < prefix_length) return false;
  if (std::memcmp(e.NAME, prefix, prefix_length) != 0) return false;
  return FIND_NAMED_ENTRY(FIELD_TABLE(), e.NAME, e.NAME_LENGTH) == e.AT;
}

// The length of the first segment of NAME (before its first "."), or
// LENGTH when it has none.
uint32_t SEGMENT_LENGTH(const char *name, uint32_t length) {
  const void *dot = std::memchr(name, '.', length);
  return dot ? static_cast<uint32_t>(static_cast<const char *>(dot) - name)
             : length;
}

// The writer's place in OUTPUT_BUFFER, and whether a value of the entry
// being written held bytes that are not UTF-8.
struct Writer {
  uint32_t FILL;
  bool REPLACED;
};

void PUT_BYTES(Writer &w, const char *bytes, uint32_t n) {
  char *const out = MODULE_STATE.OUTPUT_BUFFER;
  while (n > 0) {
    if (w.FILL == BUFFER_SIZE) FLUSH_STAGED(w.FILL);
    const uint32_t room = BUFFER_SIZE - w.FILL;
    const uint32_t k = n < room ? n : room;
    std::memcpy(out + w.FILL, bytes, k);
    w.FILL += k;
    bytes += k;
    n -= k;
  }
}

void PUT(Writer &w, char c) {
  if (w.FILL == BUFFER_SIZE) FLUSH_STAGED(w.FILL);
  MODULE_STATE.OUTPUT_BUFFER[w.FILL++] = c;
}

// The escape of one byte that JSON needs escaped or that is not UTF-8:
// at most 6 bytes. Returns its length.
uint32_t SPECIAL_PIECE(const unsigned char *data, uint32_t n, char *piece,
                       uint32_t *taken, bool *replaced) {
  static constexpr char HEX[] = "0123456789abcdef";
  const unsigned char c = data[0];
  *taken = 1;
  if (c == '"' || c == '\\') {
    piece[0] = '\\';
    piece[1] = static_cast<char>(c);
    return 2;
  }
  if (c < 0x20) {
    const char *named = c == '\n'   ? "n"
                        : c == '\r' ? "r"
                        : c == '\t' ? "t"
                        : c == '\b' ? "b"
                        : c == '\f' ? "f"
                                    : nullptr;
    piece[0] = '\\';
    if (named != nullptr) {
      piece[1] = named[0];
      return 2;
    }
    std::memcpy(piece + 1, "u00", 3);
    piece[4] = HEX[c >> 4];
    piece[5] = HEX[c & 15];
    return 6;
  }
  const uint32_t size = UTF8_SEQUENCE_LENGTH(data, n);
  if (size > 0) {
    std::memcpy(piece, data, size);
    *taken = size;
    return size;
  }
  *replaced = true;
  std::memcpy(piece, "\xEF\xBF\xBD", 3);  // U+FFFD
  return 3;
}

// DATA[0, n) as the inside of a JSON string. Runs of bytes that need no
// escape (ASCII from 0x20 on but " and \) go 16 bytes at a time.
void PUT_STRING_BYTES(Writer &w, const unsigned char *data, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
#if defined(CGIBIND_SSE2)
    char *const out = MODULE_STATE.OUTPUT_BUFFER;
    // A byte below 0x20 and one from 0x80 on are both below 0x20 as signed
    // bytes: one compare finds them.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i low = _mm_set1_epi8(0x20);
    while (n - i >= 16 && w.FILL <= BUFFER_SIZE - 16) {
      const __m128i v = LOAD16(reinterpret_cast<const char *>(data + i));
      STORE16(out + w.FILL, v);
      const uint32_t m = MASK_OF(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
          _mm_cmplt_epi8(v, low)));
      if (m == 0) {
        i += 16;
        w.FILL += 16;
        continue;
      }
      const uint32_t k = FIRST_BIT(m);
      i += k;
      w.FILL += k;
      break;
    }
    if (i >= n) return;
#endif
    const unsigned char c = data[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      PUT(w, static_cast<char>(c));
      ++i;
      continue;
    }
    char piece[6];
    uint32_t taken = 0;
    const uint32_t size =
        SPECIAL_PIECE(data + i, n - i, piece, &taken, &w.REPLACED);
    PUT_BYTES(w, piece, size);
    i += taken;
  }
}

void PUT_STRING(Writer &w, const char *text, uint32_t n) {
  PUT(w, '"');
  PUT_STRING_BYTES(w, reinterpret_cast<const unsigned char *>(text), n);
  PUT(w, '"');
}

// Occurrence K of E as a string; a value that held bytes not UTF-8 is
// noted.
void PUT_VALUE(Writer &w, const Entry &e, uint32_t k) {
  uint32_t n = 0;
  const unsigned char *at = OCCURRENCE(e, k, &n);
  w.REPLACED = false;
  PUT(w, '"');
  PUT_STRING_BYTES(w, at, n);
  PUT(w, '"');
  if (w.REPLACED && MODULE_STATE.NOTES_ON)
    NOTE("json write: table entry ", Quoted{e.NAME, e.NAME_LENGTH},
         " occurrence ", k + 1, ": bytes that are not UTF-8 written as U+FFFD");
}

// A leaf member: occurrence K inside an array of objects; otherwise the
// value of an entry of maximum 1, or the array of a repeating one.
void PUT_LEAF(Writer &w, const Entry &e, uint32_t k) {
  if (k != NO_OCCURRENCE || e.MAXIMUM == 1) {
    PUT_VALUE(w, e, k != NO_OCCURRENCE ? k : 0);
    return;
  }
  const uint32_t used = USED_OCCURRENCES(e);
  PUT(w, '[');
  for (uint32_t j = 0; j < used; ++j) {
    if (j > 0) PUT(w, ',');
    PUT_VALUE(w, e, j);
  }
  PUT(w, ']');
}

// Whether an entry from FROM to before AT under PREFIX starts the same
// group SEGMENT (its name continues with SEGMENT and "."): the group is
// written there.
bool GROUP_SEEN_BEFORE(const unsigned char *from, const unsigned char *at,
                       const char *prefix, uint32_t prefix_length,
                       const char *segment, uint32_t segment_length) {
  for (const unsigned char *p = from; p != at; p = NEXT_ENTRY(p)) {
    const Entry e = READ_ENTRY(p);
    if (!MEMBER_OF(e, prefix, prefix_length)) continue;
    const uint32_t rest = e.NAME_LENGTH - prefix_length;
    if (rest > segment_length &&
        e.NAME[prefix_length + segment_length] == '.' &&
        std::memcmp(e.NAME + prefix_length, segment, segment_length) == 0)
      return true;
  }
  return false;
}

void PUT_GROUP(Writer &w, const unsigned char *from, const char *prefix,
               uint32_t prefix_length, uint32_t k);

// The members under PREFIX, occurrence K of each inside an array of
// objects (NO_OCCURRENCE outside one), between braces. FROM is the
// group's first entry: none before it lies under PREFIX. A group is
// written where its first entry is; a later entry of the group the entry
// before it was in is known without a look back (a record's groups are
// most often one block of entries each).
void PUT_OBJECT(Writer &w, const unsigned char *from, const char *prefix,
                uint32_t prefix_length, uint32_t k) {
  PUT(w, '{');
  bool first = true;
  const char *last_group = nullptr;  // the last member's group, if any
  uint32_t last_group_length = 0;
  for (const unsigned char *at = from; *at != 0; at = NEXT_ENTRY(at)) {
    const Entry e = READ_ENTRY(at);
    if (!MEMBER_OF(e, prefix, prefix_length)) continue;
    const char *rest = e.NAME + prefix_length;
    const uint32_t rest_length = e.NAME_LENGTH - prefix_length;
    const uint32_t segment = SEGMENT_LENGTH(rest, rest_length);
    const bool leaf = segment == rest_length;
    if (!leaf) {
      const bool same = last_group != nullptr && segment == last_group_length &&
                        std::memcmp(rest, last_group, segment) == 0;
      last_group = rest;
      last_group_length = segment;
      if (same ||
          GROUP_SEEN_BEFORE(from, at, prefix, prefix_length, rest, segment))
        continue;
    }
    if (!first) PUT(w, ',');
    first = false;
    PUT_STRING(w, rest, segment);
    PUT(w, ':');
    if (leaf)
      PUT_LEAF(w, e, k);
    else
      PUT_GROUP(w, at, e.NAME, prefix_length + segment + 1, k);
  }
  PUT(w, '}');
}

// The maximum every entry under PREFIX (from FROM on) has, when all repeat
// with the same one; else 0.
uint32_t COMMON_MAXIMUM(const unsigned char *from, const char *prefix,
                        uint32_t prefix_length) {
  uint32_t maximum = 0;
  for (const unsigned char *at = from; *at != 0; at = NEXT_ENTRY(at)) {
    const Entry e = READ_ENTRY(at);
    if (!MEMBER_OF(e, prefix, prefix_length)) continue;
    if (e.MAXIMUM <= 1 || (maximum != 0 && e.MAXIMUM != maximum)) return 0;
    maximum = e.MAXIMUM;
  }
  return maximum;
}

// The rows of an array of objects: up to the last occurrence in which an
// entry under PREFIX (from FROM on) is not all spaces.
uint32_t USED_ROWS(const unsigned char *from, const char *prefix,
                   uint32_t prefix_length) {
  uint32_t rows = 0;
  for (const unsigned char *at = from; *at != 0; at = NEXT_ENTRY(at)) {
    const Entry e = READ_ENTRY(at);
    if (!MEMBER_OF(e, prefix, prefix_length)) continue;
    const uint32_t used = USED_OCCURRENCES(e);
    if (used > rows) rows = used;
  }
  return rows;
}

// The group PREFIX (its name and "."), whose first entry is FROM: inside
// an array of objects the object of occurrence K; else an array of objects
// when its entries repeat alike, or an object.
void PUT_GROUP(Writer &w, const unsigned char *from, const char *prefix,
               uint32_t prefix_length, uint32_t k) {
  if (k != NO_OCCURRENCE || COMMON_MAXIMUM(from, prefix, prefix_length) == 0) {
    PUT_OBJECT(w, from, prefix, prefix_length, k);
    return;
  }
  const uint32_t rows = USED_ROWS(from, prefix, prefix_length);
  PUT(w, '[');
  for (uint32_t r = 0; r < rows; ++r) {
    if (r > 0) PUT(w, ',');
    PUT_OBJECT(w, from, prefix, prefix_length, r);
  }
  PUT(w, ']');
}

}  // namespace

int32_t WRITE_JSON_TABLE() {
  ModuleState &s = MODULE_STATE;
  if (s.OS_INFO_FETCHED == 0) {
    // The console decision, without the return code it sets.
    const int32_t kept = s.RETURN_CODE;
    GET_OS_INFO_ONCE();
    s.RETURN_CODE = kept;
  }
  if (s.HEADER_SENT == 0) SEND_JSON_HEADER();
  if (!TABLE_CAN_BE_WALKED()) {
    if (s.NOTES_ON)
      NOTE(
          "json write: the table cannot be walked (see the accept's table "
          "check): nothing written");
    return 1;
  }
  Writer w{0, false};
  PUT_OBJECT(w, FIELD_TABLE(), "", 0, NO_OCCURRENCE);
  PUT(w, '\n');
  FLUSH_STAGED(w.FILL);
  return 0;
}

}  // namespace cgibind
