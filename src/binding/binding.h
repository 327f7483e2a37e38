// Form binding: the caller's FIELD_TABLE, LOOKUP_FIELD and the accept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "frame/state.h"

namespace cgibind {

// FIELD_ENTRY layout, from the start of an entry whose name has N bytes:
// name length (1 byte; 0 ends the table), name, field length, occurrence
// counter, maximum occurrences, stride (4 bytes each, big-endian), then the
// base address of the first occurrence as a native pointer.
inline constexpr size_t ENTRY_FIXED_SIZE = 1 + 4 * 4 + sizeof(void *);

// The FIELD_TABLE of the running call, or null. The entries take it as the
// caller's own writable memory: the lookup counts occurrences in it.
inline unsigned char *FIELD_TABLE() {
  return static_cast<unsigned char *>(
      const_cast<void *>(CALL_FRAME.FIRST_ARGUMENT));
}

// Offsets of an entry's fields after its name.
inline constexpr size_t FIELD_LENGTH_AT = 0;
inline constexpr size_t COUNTER_AT = 4;
inline constexpr size_t MAXIMUM_AT = 8;
inline constexpr size_t STRIDE_AT = 12;
inline constexpr size_t BASE_AT = 16;

// The occurrence counter and the maximum of ENTRY.
inline uint32_t ENTRY_COUNTER(const unsigned char *entry) {
  return LOAD_BE32(entry + 1 + entry[0] + COUNTER_AT);
}
inline uint32_t ENTRY_MAXIMUM(const unsigned char *entry) {
  return LOAD_BE32(entry + 1 + entry[0] + MAXIMUM_AT);
}

// Searches the FIELD_TABLE of the running call for the name in NAME_BUFFER
// (equal apart from trailing spaces; case and leading spaces count). The
// first entry of that name decides. Sets FIELD_FOUND, and when found
// FIELD_LENGTH and FIELD_ADDRESS and adds 1 to the entry's counter. An
// occurrence is found while the counter is below the maximum, and always
// for a maximum of 1 while PROCESS_MODE is not 0. A null table is empty.
void LOOKUP_FIELD();

// LOOKUP_FIELD for the name at NAME (LENGTH bytes, no trailing spaces)
// wherever it lies; the 7 bytes after it may be read.
void LOOKUP_NAME(const char *name, uint32_t length);

// The first step of LOOKUP_FIELD, for a walk that looks a name up once for
// many values: the entry that decides for the name in NAME_BUFFER (null
// when none). COUNT_OCCURRENCE (name_index.h) is the second.
unsigned char *FIND_NAME_BUFFER_ENTRY();

// Blanks a double-byte lead byte left alone at the end of the occurrence
// at FIELD_ADDRESS by a cut.
void TRIM_DBCS_TAIL();

// Blanks the bytes of a well-formed UTF-8 sequence that the cut of the
// value at VALUE (VALUE_LENGTH bytes) at FIELD_LENGTH splits, in the
// occurrence at FIELD_ADDRESS. Bytes that are not well-formed UTF-8 stay.
// Requires FIELD_LENGTH < VALUE_LENGTH.
void TRIM_UTF8_TAIL(const char *value);

// Length of the well-formed UTF-8 sequence that starts at TEXT and lies
// within its AVAILABLE bytes; 0 when there is none.
uint32_t UTF8_SEQUENCE_LENGTH(const unsigned char *text, uint32_t available);

// The routine behind CBL_ACCEPT_EXTERNAL: acquires the request once, then
// stores every form pair and then every cookie pair whose name the table
// holds into the field's next occurrence.
void ACCEPT_FORM();

// The elements of an array of objects in a JSON body (json_rows.cpp):
// occurrence k of each member comes from element k. A member that element
// k lacks (or holds null) leaves occurrence k as it was: before a value is
// stored, its field's counter moves past the elements since the member's
// last value, and at the array's end past those after it. What each array
// remembers (the entry of each member seen, the element of its last value)
// lies in records at the end of VALUE_BUFFER, above the decoded values.
void START_JSON_ROWS();  // at the start of a walk: no array open
void BEGIN_JSON_ROW();   // JSON_ROW: the array's first element or its next
void END_JSON_ROWS();    // JSON_ROWS_END
// Before a value for ENTRY is stored inside an element (some array of
// objects is open): the entry's counter moved on to this element.
void ALIGN_TO_ROW(unsigned char *entry);

// The refusal of a JSON body, one line on standard error whatever the
// diagnostics: the byte offset and the reason.
[[gnu::cold]] void REPORT_JSON_REFUSED();

// Notes (frame/notes.h), only while NOTES_ON. They read the table and the
// request; they write neither. Cold: the paths that call them are laid out
// for the calls that do not.
//
// The table of the running call, entry by entry from its first byte to its
// end byte, never past its first TABLE_CHECK_BOUND bytes: a name that holds
// a byte below 0x20 (where the check stops), counts that look little-endian
// (one of them is 65536 or more read big-endian and below 65536 read the other
// way round), a counter above the maximum, a null address with a maximum above
// 0, a stride shorter than the field length with a maximum above 1, a field
// length of 0, a counter that is not 0; then each pair of entries whose
// occurrences share a byte. In a display the counter of a field with
// maximum 1 and stride 0 is not checked: the display finds it whatever
// its counter.
[[gnu::cold]] void CHECK_FIELD_TABLE();

// Whether the table of the running call can be read entry by entry
// without a guess, by the tests of CHECK_FIELD_TABLE that say so: it is
// not null, ends within TABLE_CHECK_BOUND bytes, and no entry has a name
// byte below 0x20, counts that look little-endian, or a null address with
// a maximum above 0. Writes nothing.
bool TABLE_CAN_BE_WALKED();

// The request the accept works on: the method and the lengths announced
// and read when ACQUIRED in this call, else that an earlier accept did.
[[gnu::cold]] void NOTE_REQUEST(bool acquired);

// The pair in NAME_BUFFER was dropped: its name matches no entry, or its
// entry's occurrences are used up.
[[gnu::cold]] void NOTE_PAIR_DROPPED();

// The value in VALUE_BUFFER was cut at its field.
[[gnu::cold]] void NOTE_VALUE_CUT();

// A JSON member's whole name is longer than a table entry's name can be:
// nothing in it gives a value.
[[gnu::cold]] void NOTE_JSON_LONG_NAME();
// The multipart part named in NAME_BUFFER was dropped: its name ends in
// .filename or .type.
[[gnu::cold]] void NOTE_PART_DROPPED();

}  // namespace cgibind
