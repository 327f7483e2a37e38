// The per-call name index that LOOKUP_FIELD searches the table through.
#pragma once

#include <cstdint>

namespace cgibind {

// The first entry of TABLE whose name, without trailing spaces, equals
// WANTED (WANTED_LENGTH bytes, no trailing spaces), or null. Indexes the
// table on its first use in an entry call.
unsigned char *FIND_NAMED_ENTRY(const void *table, const char *wanted,
                                uint32_t wanted_length);

// Drops the index: every entry call starts without one.
void FORGET_NAME_INDEX();

}  // namespace cgibind
