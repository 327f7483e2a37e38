// Notes of the form binding (CGIBIND_DEBUG): the table checked at the start
// of an accept or a display, the request an accept works on, and the pairs
// it drops or cuts. They read the table and never write it.
#include <cstring>

#include "binding/binding.h"
#include "binding/name_index.h"
#include "bytes.h"
#include "frame/notes.h"
#include "frame/state.h"
#include "host/host.h"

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

// False when the counts look little-endian: the other checks would only
// repeat it.
bool CHECK_BYTE_ORDER(const CheckedEntry &e) {
  if (!LOOKS_LITTLE_ENDIAN(e.LENGTH) && !LOOKS_LITTLE_ENDIAN(e.COUNTER) &&
      !LOOKS_LITTLE_ENDIAN(e.MAXIMUM) && !LOOKS_LITTLE_ENDIAN(e.STRIDE))
    return true;
  ENTRY_NOTE(e, "counts look little-endian: field length ", e.LENGTH,
             ", counter ", e.COUNTER, ", maximum ", e.MAXIMUM, ", stride ",
             e.STRIDE, " read the other way round are ", REVERSED(e.LENGTH),
             ", ", REVERSED(e.COUNTER), ", ", REVERSED(e.MAXIMUM), ", ",
             REVERSED(e.STRIDE));
  return false;
}

void CHECK_COUNTS(const CheckedEntry &e) {
  if (e.COUNTER > e.MAXIMUM)
    ENTRY_NOTE(e, "counter ", e.COUNTER, " is above the maximum ", e.MAXIMUM);
  if (e.BASE == 0 && e.MAXIMUM > 0)
    ENTRY_NOTE(e, "address is null with a maximum of ", e.MAXIMUM);
  if (e.STRIDE < e.LENGTH && e.MAXIMUM > 1)
    ENTRY_NOTE(e, "stride ", e.STRIDE, " is shorter than the field length ",
               e.LENGTH, ": occurrences overlap");
  if (e.LENGTH == 0) ENTRY_NOTE(e, "field length is 0");
  if (MODULE_STATE.PROCESS_MODE != MODE_ACCEPTING && e.COUNTER != 0 &&
      !(e.MAXIMUM == 1 && e.STRIDE == 0))
    ENTRY_NOTE(e, "counter ", e.COUNTER,
               " is not 0 at the start of the display");
}

const char *WALK_WORD() {
  return MODULE_STATE.IN_COOKIE_WALK ? "cookie " : "form ";
}

// The name of the pair in NAME_BUFFER, without trailing spaces.
uint32_t PAIR_NAME_LENGTH() {
  ModuleState &s = MODULE_STATE;
  return TRIMMED_LENGTH(s.NAME_BUFFER, s.NAME_USED);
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
      NOTE(NOTE_CALL(), "table of ", position - 1,
           position == 2 ? " entry, " : " entries, ", offset + 1, " bytes");
      return;
    }
    if (offset + ENTRY_FIXED_SIZE + n >= TABLE_CHECK_BOUND) break;
    if (!CHECK_NAME(table + offset, offset, position)) return;
    const CheckedEntry e = READ_ENTRY(table, offset, position);
    if (CHECK_BYTE_ORDER(e)) CHECK_COUNTS(e);
    offset += static_cast<uint32_t>(ENTRY_FIXED_SIZE) + n;
    ++position;
  }
  NOTE(NOTE_CALL(), "table without an end byte in its first ",
       TABLE_CHECK_BOUND, " bytes (", position - 1, " entries read)");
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

void NOTE_PART_DROPPED() {
  ModuleState &s = MODULE_STATE;
  NOTE("accept: part ", Quoted{s.NAME_BUFFER, PAIR_NAME_LENGTH()},
       " dropped: a .filename or .type value comes only from a file part's "
       "own headers");
}

}  // namespace cgibind
