// Form binding: the caller's FIELD_TABLE, LOOKUP_FIELD and the accept.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Blanks a double-byte lead byte left alone at the end of the occurrence
// at FIELD_ADDRESS by a cut.
void TRIM_DBCS_TAIL();

// Blanks the bytes of a well-formed UTF-8 sequence that the cut of the
// value in VALUE_BUFFER at FIELD_LENGTH splits, in the occurrence at
// FIELD_ADDRESS. Bytes that are not well-formed UTF-8 stay. Requires
// FIELD_LENGTH < VALUE_LENGTH.
void TRIM_UTF8_TAIL();

// Length of the well-formed UTF-8 sequence that starts at TEXT and lies
// within its AVAILABLE bytes; 0 when there is none.
uint32_t UTF8_SEQUENCE_LENGTH(const unsigned char *text, uint32_t available);

// The routine behind CBL_ACCEPT_EXTERNAL: acquires the request once, then
// stores every form pair and then every cookie pair whose name the table
// holds into the field's next occurrence.
void ACCEPT_FORM();

}  // namespace cgibind
