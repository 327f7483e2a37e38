// Notes of the form binding (CGIBIND_DEBUG): the table checked at the start
// of an accept or a display, the request an accept works on, and the pairs
// it drops or cuts. They read the table and never write it.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): the diagnostics run
// only when asked for.
#include <cstring>

#include "binding/binding.h"
#include "binding/name_index.h"
#include "bytes.h"
#include "frame/notes.h"
#include "frame/state.h"
#include "host/host.h"
#include "request/json.h"

namespace cgibind {
namespace {

// One entry as the check reads it.
struct CheckedEntry {
  const unsigned char *AT;  // its first byte, the name length
  uint32_t POSITION;        // 1 for the first entry
  uint32_t OFFSET;          // of AT from the start of the table
  uint32_t LENGTH;
  uint32_t COUNTER;
  uint32_t MAXIMUM;
  uint32_t STRIDE;
  uintptr_t BASE;
};

CheckedEntry READ_ENTRY(const unsigned char *table, uint32_t offset,
                        uint32_t position) {
  CheckedEntry e;
  e.AT = table + offset;
  e.POSITION = position;
  e.OFFSET = offset;
  const unsigned char *fields = e.AT + 1 + e.AT[0];
  e.LENGTH = LOAD_BE32(fields + FIELD_LENGTH_AT);
  e.COUNTER = LOAD_BE32(fields + COUNTER_AT);
  e.MAXIMUM = LOAD_BE32(fields + MAXIMUM_AT);
  e.STRIDE = LOAD_BE32(fields + STRIDE_AT);
  e.BASE = 0;
  std::memcpy(&e.BASE, fields + BASE_AT, sizeof e.BASE);
  return e;
}

template <class... Parts>
void ENTRY_NOTE(const CheckedEntry &e, const Parts &...parts) {
  NOTE(NOTE_CALL(), "table entry ", e.POSITION, " ", Quoted{e.AT + 1, e.AT[0]},
       " at byte ", e.OFFSET, ": ", parts...);
}

uint32_t REVERSED(uint32_t v) {
  return v >> 24 | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | v << 24;
}

// A count stored the other way round: large read big-endian, small read
// little-endian.
bool LOOKS_LITTLE_ENDIAN(uint32_t v) {
  return v >= 65536 && REVERSED(v) < 65536;
}

// A length byte larger than its name takes the first bytes of the counts,
// which are below 0x20 for any count under 2^29, into the name. False when
// the name holds such a byte: the entries after it cannot be found, and
// its own counts may lie past the table, so the check reads no further.
bool CHECK_NAME(const unsigned char *entry, uint32_t offset,
                uint32_t position) {
  for (uint32_t i = 0; i < entry[0]; ++i) {
    if (entry[1 + i] >= 0x20) continue;
    NOTE(NOTE_CALL(), "table entry ", position, " ",
         Quoted{entry + 1, entry[0]}, " at byte ", offset, ": name byte ",
         i + 1, " is below 0x20: does the length byte (", entry[0],
         ") fit the name? The check stops here");
    return false;
  }
  return true;
}

bool COUNTS_LOOK_BIG_ENDIAN(const CheckedEntry &e) {
  return !LOOKS_LITTLE_ENDIAN(e.LENGTH) && !LOOKS_LITTLE_ENDIAN(e.COUNTER) &&
         !LOOKS_LITTLE_ENDIAN(e.MAXIMUM) && !LOOKS_LITTLE_ENDIAN(e.STRIDE);
}

// False when the counts look little-endian: the other checks would only
// repeat it.
bool CHECK_BYTE_ORDER(const CheckedEntry &e) {
  if (COUNTS_LOOK_BIG_ENDIAN(e)) return true;
  ENTRY_NOTE(e, "counts look little-endian: field length ", e.LENGTH,
             ", counter ", e.COUNTER, ", maximum ", e.MAXIMUM, ", stride ",
             e.STRIDE, " read the other way round are ", REVERSED(e.LENGTH),
             ", ", REVERSED(e.COUNTER), ", ", REVERSED(e.MAXIMUM), ", ",
             REVERSED(e.STRIDE));
  return false;
}

// A field that does not repeat and does not move (maximum 1, stride 0): a
// display finds it whatever its counter, which every marker of it raises.
bool SHOWN_IN_PLACE(const CheckedEntry &e) {
  return e.MAXIMUM == 1 && e.STRIDE == 0;
}

void CHECK_COUNTS(const CheckedEntry &e) {
  const bool accepting = MODULE_STATE.PROCESS_MODE == MODE_ACCEPTING;
  const bool counter_matters = accepting || !SHOWN_IN_PLACE(e);
  if (e.COUNTER > e.MAXIMUM && counter_matters)
    ENTRY_NOTE(e, "counter ", e.COUNTER, " is above the maximum ", e.MAXIMUM);
  if (e.BASE == 0 && e.MAXIMUM > 0)
    ENTRY_NOTE(e, "address is null with a maximum of ", e.MAXIMUM);
  if (e.STRIDE < e.LENGTH && e.MAXIMUM > 1)
    ENTRY_NOTE(e, "stride ", e.STRIDE, " is shorter than the field length ",
               e.LENGTH, ": occurrences overlap");
  if (e.LENGTH == 0) ENTRY_NOTE(e, "field length is 0");
  if (e.COUNTER != 0 && counter_matters)
    ENTRY_NOTE(e, "counter ", e.COUNTER, " is not 0 at the start of the ",
               accepting ? "accept" : "display");
}

// The storage a lookup can reach through an entry: COUNT occurrences of
// LENGTH bytes, STRIDE apart, from BASE. One occurrence for a field that
// does not repeat or does not move.
struct Reach {
  uint64_t BASE;
  uint64_t LENGTH;
  uint64_t STRIDE;
  uint64_t COUNT;
  uint64_t END;  // one past the last byte of the last occurrence
};

// Storage beyond this many bytes from one entry is no program's: such an
// entry is left out of the overlap check, which keeps every distance
// below 2^41 and so within int64_t.
inline constexpr uint64_t REACH_LIMIT = uint64_t{1} << 40;

// False for an entry that reaches no storage, or storage no program has
// (an address near the top of memory, or more than REACH_LIMIT bytes).
bool READ_REACH(const CheckedEntry &e, Reach *r) {
  if (e.MAXIMUM == 0 || e.LENGTH == 0 || e.BASE == 0 ||
      !COUNTS_LOOK_BIG_ENDIAN(e))
    return false;
  r->BASE = e.BASE;
  r->LENGTH = e.LENGTH;
  const bool repeats = e.MAXIMUM > 1 && e.STRIDE > 0;
  r->STRIDE = repeats ? e.STRIDE : 0;
  r->COUNT = repeats ? e.MAXIMUM : 1;
  const uint64_t span = r->STRIDE * (r->COUNT - 1) + r->LENGTH;
  if (span > REACH_LIMIT || r->BASE > UINT64_MAX - span) return false;
  r->END = r->BASE + span;
  return true;
}

// The occurrences of the progression P (from 0) that overlap the bytes
// [0, LENGTH), where P's occurrence k of P_LENGTH bytes starts at START +
// k * STRIDE (START may be negative): from the first that ends after 0 to
// the last that starts before LENGTH. False when there are none.
bool OVERLAP_RANGE(int64_t start, uint64_t stride, uint64_t count,
                   uint64_t p_length, uint64_t length, int64_t *first,
                   int64_t *last) {
  const int64_t s = static_cast<int64_t>(stride);
  const int64_t p_len = static_cast<int64_t>(p_length);
  const int64_t len = static_cast<int64_t>(length);
  const int64_t end = static_cast<int64_t>(count) - 1;
  *first = 0;
  if (start + p_len <= 0) {
    if (s == 0) return false;
    *first = (-start - p_len) / s + 1;
  }
  if (*first > end || start + *first * s >= len) return false;
  const int64_t below = s == 0 ? end : (len - start - 1) / s;
  *last = below < end ? below : end;
  return true;
}

// Occurrences I of A and J of B (from 0) that overlap, when any do: A's
// first such occurrence and B's first that overlaps it. Progressions of
// one stride are compared through B's occurrences relative to A's first:
// A's occurrence i against B's occurrence j is A's first against B's
// occurrence j - i. Otherwise each occurrence of A within B's reach is
// tried in turn, at most OVERLAP_TRIES of them.
inline constexpr uint64_t OVERLAP_TRIES = 65536;

bool FIND_OVERLAP(const Reach &a, const Reach &b, uint64_t *i, uint64_t *j) {
  if (a.END <= b.BASE || b.END <= a.BASE) return false;
  const int64_t d = static_cast<int64_t>(b.BASE - a.BASE);
  int64_t first, last;
  if (a.COUNT == 1 || b.COUNT == 1 || a.STRIDE == b.STRIDE) {
    // The shift k = j - i + BACK runs from 0 to B.COUNT + BACK - 1.
    const uint64_t stride = b.COUNT > 1 ? b.STRIDE : a.STRIDE;
    const int64_t back = static_cast<int64_t>(a.COUNT - 1);
    const int64_t start = d - back * static_cast<int64_t>(stride);
    if (!OVERLAP_RANGE(start, stride, b.COUNT + a.COUNT - 1, b.LENGTH, a.LENGTH,
                       &first, &last))
      return false;
    const int64_t lowest_i = last < back ? back - last : 0;
    const int64_t lowest_j = lowest_i + first - back;
    *i = static_cast<uint64_t>(lowest_i);
    *j = static_cast<uint64_t>(lowest_j > 0 ? lowest_j : 0);
    return true;
  }
  // A's occurrence n starts at n * A.STRIDE - d seen from B's first; the
  // first that ends after B's first byte is tried first.
  const int64_t length_a = static_cast<int64_t>(a.LENGTH);
  const uint64_t skip =
      d < length_a ? 0 : static_cast<uint64_t>(d - length_a) / a.STRIDE + 1;
  for (uint64_t n = skip; n < a.COUNT && n - skip < OVERLAP_TRIES; ++n) {
    const int64_t from = static_cast<int64_t>(n * a.STRIDE) - d;
    if (from >= static_cast<int64_t>(b.END - b.BASE)) break;
    if (OVERLAP_RANGE(-from, b.STRIDE, b.COUNT, b.LENGTH, a.LENGTH, &first,
                      &last)) {
      *i = n;
      *j = static_cast<uint64_t>(first);
      return true;
    }
  }
  return false;
}

const char *WALK_WORD() {
  return MODULE_STATE.IN_COOKIE_WALK ? "cookie " : "form ";
}

// The name of the pair in NAME_BUFFER, without trailing spaces.
uint32_t PAIR_NAME_LENGTH() {
  ModuleState &s = MODULE_STATE;
  return TRIMMED_LENGTH(s.NAME_BUFFER, s.NAME_USED);
}

// The offset of the entry after the one at OFFSET.
uint32_t NEXT_ENTRY(const unsigned char *table, uint32_t offset) {
  return offset + static_cast<uint32_t>(ENTRY_FIXED_SIZE) + table[offset];
}

// One note for each pair of entries whose occurrences share a byte, the
// earlier entry first. END is the offset of the table's end byte; every
// entry before it was read by the walk.
void CHECK_OVERLAPS(const unsigned char *table, uint32_t end) {
  uint32_t position = 1;
  for (uint32_t x = 0; x < end; x = NEXT_ENTRY(table, x)) {
    const CheckedEntry a = READ_ENTRY(table, x, position++);
    Reach ra;
    if (!READ_REACH(a, &ra)) continue;
    uint32_t other = position;
    for (uint32_t y = NEXT_ENTRY(table, x); y < end; y = NEXT_ENTRY(table, y)) {
      const CheckedEntry b = READ_ENTRY(table, y, other++);
      Reach rb;
      uint64_t i, j;
      if (!READ_REACH(b, &rb) || !FIND_OVERLAP(ra, rb, &i, &j)) continue;
      NOTE(NOTE_CALL(), "table entries ", a.POSITION, " ",
           Quoted{a.AT + 1, a.AT[0]}, " at byte ", a.OFFSET, " and ",
           b.POSITION, " ", Quoted{b.AT + 1, b.AT[0]}, " at byte ", b.OFFSET,
           " overlap: occurrence ", i + 1,
           " of the first shares bytes with "
           "occurrence ",
           j + 1, " of the second");
    }
  }
}

}  // namespace

void CHECK_FIELD_TABLE() {
  const unsigned char *table = FIELD_TABLE();
  if (table == nullptr) {
    NOTE(NOTE_CALL(), "no table (a null address): no name is found");
    return;
  }
  // An entry is read only when all of it, and the byte after it, lie
  // within the bound; the byte after it is the next entry's length byte,
  // or the end byte. Its name is read before its counts.
  uint32_t offset = 0;
  uint32_t position = 1;
  while (offset < TABLE_CHECK_BOUND) {
    const uint32_t n = table[offset];
    if (n == 0) {
      CHECK_OVERLAPS(table, offset);
      NOTE(NOTE_CALL(), "table of ", position - 1,
           position == 2 ? " entry, " : " entries, ", offset + 1, " bytes");
      return;
    }
    if (offset + ENTRY_FIXED_SIZE + n >= TABLE_CHECK_BOUND) break;
    if (!CHECK_NAME(table + offset, offset, position)) return;
    const CheckedEntry e = READ_ENTRY(table, offset, position);
    if (CHECK_BYTE_ORDER(e)) CHECK_COUNTS(e);
    offset = NEXT_ENTRY(table, offset);
    ++position;
  }
  NOTE(NOTE_CALL(), "table without an end byte in its first ",
       TABLE_CHECK_BOUND, " bytes (", position - 1, " entries read)");
}

bool TABLE_CAN_BE_WALKED() {
  const unsigned char *table = FIELD_TABLE();
  if (table == nullptr) return false;
  uint32_t offset = 0;
  while (offset < TABLE_CHECK_BOUND) {
    const uint32_t n = table[offset];
    if (n == 0) return true;
    if (offset + ENTRY_FIXED_SIZE + n >= TABLE_CHECK_BOUND) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (table[offset + 1 + i] < 0x20) return false;
    const CheckedEntry e = READ_ENTRY(table, offset, 0);
    if (LOOKS_LITTLE_ENDIAN(e.LENGTH) || LOOKS_LITTLE_ENDIAN(e.COUNTER) ||
        LOOKS_LITTLE_ENDIAN(e.MAXIMUM) || LOOKS_LITTLE_ENDIAN(e.STRIDE))
      return false;
    if (e.BASE == 0 && e.MAXIMUM > 0) return false;
    offset += static_cast<uint32_t>(ENTRY_FIXED_SIZE) + n;
  }
  return false;
}

void NOTE_REQUEST(bool acquired) {
  ModuleState &s = MODULE_STATE;
  if (!acquired) {
    NOTE("accept: request acquired by an earlier accept: ", s.REQUEST_LENGTH,
         " bytes of form text");
    return;
  }
  const char *method = "";
  uint32_t method_length = 0;
  const bool has_method =
      HOST_ENV_VALUE("REQUEST_METHOD", &method, &method_length);
  const Quoted shown{method, method_length};
  if (method_length >= 3 && std::memcmp(method, "GET", 3) == 0) {
    NOTE("accept: method ", shown, ": query string of ", s.REQUEST_LENGTH,
         " bytes");
  } else {
    const char *announced = "";
    uint32_t announced_length = 0;
    const bool has_length =
        HOST_ENV_VALUE("CONTENT_LENGTH", &announced, &announced_length);
    const uint32_t read =
        s.REQUEST_BUFFER != nullptr ? LOAD_BE32(s.READ_COUNT) : 0;
    NOTE("accept: method ", has_method ? shown : Quoted{"unset", 5},
         ": CONTENT_LENGTH ",
         has_length ? Quoted{announced, announced_length} : Quoted{"unset", 5},
         ", ", s.REQUEST_LENGTH, " bytes asked of standard input, ", read,
         " read");
  }
  const char *cookie;
  uint32_t cookie_length;
  if (HOST_ENV_VALUE("HTTP_COOKIE", &cookie, &cookie_length))
    NOTE("accept: cookie header of ", cookie_length, " bytes",
         cookie_length > BUFFER_SIZE ? ": only the first 4096 are read" : "");
}

// A pair without a name is not noted: the spaces after a short body and
// after the cookie header give such pairs.
void NOTE_PAIR_DROPPED() {
  ModuleState &s = MODULE_STATE;
  const uint32_t n = PAIR_NAME_LENGTH();
  if (n == 0) return;
  const Quoted name{s.NAME_BUFFER, n};
  const unsigned char *entry =
      FIND_NAMED_ENTRY(FIELD_TABLE(), s.NAME_BUFFER, n);
  if (entry == nullptr)
    NOTE("accept: ", WALK_WORD(), "name ", name, " matches no entry");
  else
    NOTE("accept: ", WALK_WORD(), "value for ", name, " dropped: all ",
         ENTRY_MAXIMUM(entry), " occurrences are used (counter ",
         ENTRY_COUNTER(entry), ")");
}

void NOTE_VALUE_CUT() {
  ModuleState &s = MODULE_STATE;
  NOTE("accept: ", WALK_WORD(), "value for ",
       Quoted{s.NAME_BUFFER, PAIR_NAME_LENGTH()}, " cut: ", s.VALUE_LENGTH,
       " bytes into a field of ", s.FIELD_LENGTH);
}

void REPORT_JSON_REFUSED() {
  const ModuleState &s = MODULE_STATE;
  const char *reason = JSON_REASON_TEXT(s.JSON_REASON);
  if (s.JSON_REASON != JSON_CHARSET_NOT_UTF8) {
    REPORT("accept: JSON body refused at byte ", s.JSON_ERROR_AT, ": ", reason);
    return;
  }
  const char *type = "";
  uint32_t type_length = 0;
  HOST_ENV_VALUE("CONTENT_TYPE", &type, &type_length);
  REPORT("accept: JSON body refused: ", reason, " (CONTENT_TYPE ",
         Quoted{type, type_length}, ")");
}

void NOTE_JSON_LONG_NAME() {
  const ModuleState &s = MODULE_STATE;
  NOTE("accept: JSON member name ", Quoted{s.NAME_BUFFER, s.NAME_USED}, " of ",
       s.JSON_NAME_LENGTH,
       " bytes is longer than a table entry's name can be (255): it gives no "
       "value");
}

void NOTE_PART_DROPPED() {
  ModuleState &s = MODULE_STATE;
  NOTE("accept: part ", Quoted{s.NAME_BUFFER, PAIR_NAME_LENGTH()},
       " dropped: a .filename or .type value comes only from a file part's "
       "own headers");
}

}  // namespace cgibind
