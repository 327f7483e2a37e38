// The per-call name index of LOOKUP_FIELD.
//
// A lookup must find the first entry of the table whose name equals the
// wanted one as COBOL compares them: without trailing spaces, byte for
// byte, so letter case and leading spaces count. Names are hashed and
// compared by their length without trailing spaces and their bytes. Walking the
// table for every pair or marker makes an accept or a display cost pairs x
// entries; instead, the first lookup of an entry call hashes the table's names
// once (at most INDEX_CAPACITY entries, first entry of a name kept), and every
// lookup of that call probes the hash. Entries beyond the capacity are walked
// after the indexed ones, so the first entry of a name is the one found.
// The table cannot change during a call except for its counters, which the
// index does not hold; the next call builds the index afresh, so a program's
// changes between calls take effect at once. Nothing is allocated: the index is
// a fixed part of MODULE_STATE.
#include "binding/name_index.h"

#include <cstring>

namespace cgibind {
namespace {

// The slot that holds an entry of ENTRY's name, or else the free slot
// where one goes.
IndexSlot &SLOT_FOR(NameIndex &index, const unsigned char *entry) {
  const char *name = reinterpret_cast<const char *>(entry + 1);
  const uint32_t length = ENTRY_NAME_LENGTH(entry);
  const unsigned char *base = index.TABLE;
  uint32_t s = NAME_HASH(name, length) & (INDEX_SLOTS - 1);
  while (index.SLOT[s].GENERATION == index.GENERATION &&
         !SAME_NAME(base + index.SLOT[s].OFFSET, name, length))
    s = (s + 1) & (INDEX_SLOTS - 1);
  return index.SLOT[s];
}

}  // namespace

void FORGET_NAME_INDEX() {
  MODULE_STATE.NAME_INDEX.TABLE = nullptr;
}

// Hashes the first INDEX_CAPACITY entries of TABLE; a later entry of a
// name already indexed is left out.
void BUILD_NAME_INDEX(unsigned char *table) {
  NameIndex &index = MODULE_STATE.NAME_INDEX;
  if (++index.GENERATION == 0) {
    std::memset(index.SLOT, 0, sizeof index.SLOT);
    index.GENERATION = 1;
  }
  index.TABLE = table;
  unsigned char *entry = table;
  uint32_t indexed = 0;
  while (entry[0] != 0 && indexed < INDEX_CAPACITY) {
    IndexSlot &slot = SLOT_FOR(index, entry);
    if (slot.GENERATION != index.GENERATION) {
      slot.OFFSET = static_cast<uint32_t>(entry - table);
      slot.GENERATION = index.GENERATION;
    }
    ++indexed;
    entry += ENTRY_FIXED_SIZE + entry[0];
  }
  index.REST_AT = static_cast<uint32_t>(entry - table);
}

unsigned char *FIND_UNINDEXED_ENTRY(const char *wanted,
                                    uint32_t wanted_length) {
  const NameIndex &index = MODULE_STATE.NAME_INDEX;
  for (unsigned char *entry = index.TABLE + index.REST_AT; entry[0] != 0;
       entry += ENTRY_FIXED_SIZE + entry[0])
    if (SAME_NAME(entry, wanted, wanted_length)) return entry;
  return nullptr;
}

}  // namespace cgibind
