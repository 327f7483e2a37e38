// The per-call name index of LOOKUP_FIELD.
//
// A lookup must find the first entry of the table whose name equals the
// wanted one as COBOL compares them: without trailing spaces, byte for
// byte, so letter case and leading spaces count. Names are hashed and
// compared by their length without trailing spaces and their bytes.
// Walking the table for every pair or marker makes an accept or a display
// cost pairs x entries; instead, the first lookup of an entry call hashes
// every entry of the table once (the first entry of a name kept), and every
// lookup of that call probes the hash. Tables up to INDEX_CAPACITY entries
// use the fixed slots of MODULE_STATE; a larger one gets a block of slots
// sized to it (at least twice its entries), allocated once and kept for
// later calls while tables do not outgrow it. Without such a block, the
// entries past the fixed slots are walked after the indexed ones, so the
// first entry of a name is still the one found. The table cannot change
// during a call except for its counters, which the index does not hold; the
// next call builds the index afresh, so a program's changes between calls
// take effect at once.
#include "binding/name_index.h"

#include <cstring>

namespace cgibind {
namespace {

// A new generation empties every slot at once; when the count wraps, the
// slots are cleared instead.
void NEXT_GENERATION(NameIndex &index) {
  if (++index.GENERATION != 0) return;
  std::memset(index.SLOT, 0, sizeof index.SLOT);
  if (index.GROWN != nullptr)
    std::memset(index.GROWN, 0,
                uint64_t{index.GROWN_SLOTS} * sizeof(IndexSlot));
  index.GENERATION = 1;
}

// Indexes the entries of the table from ENTRY on in SLOTS (MASK + 1 of
// them), at most LIMIT entries; the first entry of a name keeps its slot.
// Returns the first entry not indexed (the end marker when all are).
unsigned char *INDEX_ENTRIES(NameIndex &index, IndexSlot *slots, uint32_t mask,
                             unsigned char *entry, uint32_t limit) {
  unsigned char *const table = index.TABLE;
  const uint32_t generation = index.GENERATION;
  for (uint32_t indexed = 0; entry[0] != 0 && indexed < limit; ++indexed) {
    const char *name = reinterpret_cast<const char *>(entry + 1);
    const uint32_t length = ENTRY_NAME_LENGTH(entry);
    // The slot of an entry of this name, or the free one where it goes.
    uint32_t s = NAME_HASH(name, length) & mask;
    while (slots[s].GENERATION == generation &&
           !SAME_NAME(table + slots[s].OFFSET, name, length))
      s = (s + 1) & mask;
    if (slots[s].GENERATION != generation) {
      slots[s].OFFSET = static_cast<uint32_t>(entry - table);
      slots[s].GENERATION = generation;
    }
    entry += ENTRY_FIXED_SIZE + entry[0];
  }
  return entry;
}

// Slots for a table of ENTRIES entries: a power of 2 at least twice as
// many. Beyond 2^27 slots (1 GiB) none are asked for.
constexpr uint32_t MAX_GROWN_SLOTS = uint32_t{1} << 27;

uint32_t SLOTS_FOR(uint64_t entries) {
  uint64_t slots = INDEX_SLOTS;
  while (slots < 2 * entries && slots <= MAX_GROWN_SLOTS) slots *= 2;
  return slots <= MAX_GROWN_SLOTS ? static_cast<uint32_t>(slots) : 0;
}

// Makes the grown block ready for a table whose entries from REST on are
// not yet indexed: a block too small is replaced by a larger one. False
// when no block can be had.
bool GROW_SLOTS(NameIndex &index, const unsigned char *rest) {
  uint64_t entries = INDEX_CAPACITY;
  for (; rest[0] != 0; rest += ENTRY_FIXED_SIZE + rest[0]) ++entries;
  const uint32_t wanted = SLOTS_FOR(entries);
  if (wanted == 0) return false;
  if (index.GROWN_SLOTS < wanted) {
    void *block = nullptr;
    if (CBL_ALLOC_MEM(&block, wanted * uint32_t{sizeof(IndexSlot)}, 0) != 0)
      return false;
    if (index.GROWN != nullptr) CBL_FREE_MEM(index.GROWN);
    std::memset(block, 0, uint64_t{wanted} * sizeof(IndexSlot));
    index.GROWN = static_cast<IndexSlot *>(block);
    index.GROWN_SLOTS = wanted;
  }
  index.GROWN_MASK = wanted - 1;  // only as much of it as the table needs
  return true;
}

}  // namespace

void FORGET_NAME_INDEX() {
  MODULE_STATE.NAME_INDEX.TABLE = nullptr;
}

// Hashes every entry of TABLE; a later entry of a name already indexed is
// left out. The fixed slots take the first INDEX_CAPACITY entries. A table
// with more is indexed again in the grown block under a new generation,
// which leaves the fixed slots empty: a lookup finds nothing there at once
// and goes on in the block, so that tables that fit the fixed slots keep
// their probe as it is.
void BUILD_NAME_INDEX(unsigned char *table) {
  NameIndex &index = MODULE_STATE.NAME_INDEX;
  NEXT_GENERATION(index);
  index.TABLE = table;
  index.GROWN_IN_USE = 0;
  unsigned char *rest =
      INDEX_ENTRIES(index, index.SLOT, INDEX_SLOTS - 1, table, INDEX_CAPACITY);
  if (rest[0] != 0 && GROW_SLOTS(index, rest)) {
    NEXT_GENERATION(index);
    rest =
        INDEX_ENTRIES(index, index.GROWN, index.GROWN_MASK, table, UINT32_MAX);
    index.GROWN_IN_USE = 1;
  }
  index.REST_AT = static_cast<uint32_t>(rest - table);
}

unsigned char *FIND_UNINDEXED_ENTRY(const char *wanted,
                                    uint32_t wanted_length) {
  const NameIndex &index = MODULE_STATE.NAME_INDEX;
  if (index.GROWN_IN_USE != 0) {
    const IndexSlot *slots = index.GROWN;
    uint32_t s = NAME_HASH(wanted, wanted_length) & index.GROWN_MASK;
    while (slots[s].GENERATION == index.GENERATION) {
      unsigned char *entry = index.TABLE + slots[s].OFFSET;
      if (SAME_NAME(entry, wanted, wanted_length)) return entry;
      s = (s + 1) & index.GROWN_MASK;
    }
    return nullptr;
  }
  for (unsigned char *entry = index.TABLE + index.REST_AT; entry[0] != 0;
       entry += ENTRY_FIXED_SIZE + entry[0])
    if (SAME_NAME(entry, wanted, wanted_length)) return entry;
  return nullptr;
}

}  // namespace cgibind
