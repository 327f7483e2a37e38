// The per-call name index of LOOKUP_FIELD.
//
// A lookup must find the first entry of the table whose name equals the
// wanted one as COBOL compares them: without trailing spaces, byte for
// byte, so letter case and leading spaces count. Names are hashed and
// compared by their length without trailing spaces and their bytes.
// Walking the table for every pair or marker makes an accept or a display
// cost pairs x entries; instead, the first lookup of an entry call counts
// the table's entries, clears a power of 2 of slots at least twice as many
// (INDEX_MIN_SLOTS at least) and hashes every entry into them once (the
// first entry of a name kept), and every lookup of that call probes the
// hash. A slot holds the entry's offset and a tag of its hash bits and
// trimmed length, so a probe neither trims an entry's name nor compares a
// name of another length. Tables up to INDEX_NEAR_CAPACITY entries use the
// first slots of NEAR, beside the fields every call reads; tables up to
// INDEX_CAPACITY entries the first of NAME_INDEX_SLOT, as many as they need;
// a larger one gets a block of slots sized to it, allocated once and kept
// for later calls while tables do not outgrow it. Without such a block, the
// first INDEX_CAPACITY entries are indexed in all of NAME_INDEX_SLOT and the
// others walked after them, so
// the first entry of a name is still the one found. The table cannot change
// during a call except for its counters, which the index does not hold;
// the next call builds the index afresh, so a program's changes between
// calls take effect at once.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): the index is built
// once a call; its probe is inline in the lookups.
#include "binding/name_index.h"

#include <cstring>

namespace cgibind {
namespace {

uint64_t COUNT_ENTRIES(const unsigned char *entry) {
  uint64_t entries = 0;
  for (; entry[0] != 0; entry += ENTRY_FIXED_SIZE + entry[0]) ++entries;
  return entries;
}

// Slots for a table of ENTRIES entries: a power of 2 at least twice as
// many, and at least INDEX_MIN_SLOTS. Beyond 2^27 slots (1 GiB) none are
// asked for: 0.
constexpr uint32_t MAX_GROWN_SLOTS = uint32_t{1} << 27;

uint32_t SLOTS_FOR(uint64_t entries) {
  uint64_t slots = INDEX_MIN_SLOTS;
  while (slots < 2 * entries && slots <= MAX_GROWN_SLOTS) slots *= 2;
  return slots <= MAX_GROWN_SLOTS ? static_cast<uint32_t>(slots) : 0;
}

// Makes the grown block hold at least WANTED slots: a block too small is
// replaced by a larger one. False when no block can be had.
bool GROW_SLOTS(NameIndex &index, uint32_t wanted) {
  if (index.GROWN_SLOTS >= wanted) return true;
  void *block = nullptr;
  if (CBL_ALLOC_MEM(&block, wanted * uint32_t{sizeof(IndexSlot)}, 0) != 0)
    return false;
  if (index.GROWN != nullptr) CBL_FREE_MEM(index.GROWN);
  index.GROWN = static_cast<IndexSlot *>(block);
  index.GROWN_SLOTS = wanted;
  return true;
}

// The table is indexed in the first COUNT slots (a power of 2) of SLOTS,
// cleared: only they are touched.
void USE_SLOTS(NameIndex &index, IndexSlot *slots, uint32_t count) {
  index.SLOTS = slots;
  index.MASK = count - 1;
  index.SHIFT = static_cast<uint32_t>(__builtin_clz(count)) + 1;
  std::memset(slots, 0, uint64_t{count} * sizeof(IndexSlot));
}

// Indexes the table's entries from its first on, at most LIMIT of them;
// the first entry of a name keeps its slot. Returns the first entry not
// indexed (the end marker when all are).
unsigned char *INDEX_ENTRIES(NameIndex &index, uint64_t limit) {
  unsigned char *const table = index.TABLE;
  unsigned char *entry = table;
  for (uint64_t indexed = 0; entry[0] != 0 && indexed < limit; ++indexed) {
    const char *name = reinterpret_cast<const char *>(entry + 1);
    const uint32_t length = ENTRY_NAME_LENGTH(entry);
    const uint32_t hash = NAME_HASH(name, length);
    // The slot of an entry of this name, or the free one where it goes.
    auto *slot =
        const_cast<IndexSlot *>(FIND_SLOT(index, table, name, length, hash));
    if (slot->TAG == 0) {
      slot->TAG = INDEX_TAG(hash, length);
      slot->OFFSET = static_cast<uint32_t>(entry - table);
    }
    entry += ENTRY_FIXED_SIZE + entry[0];
  }
  return entry;
}

}  // namespace

void FORGET_NAME_INDEX() {
  MODULE_STATE.NAME_INDEX.TABLE = nullptr;
}

// Counts the entries of TABLE, then hashes every one of them into slots
// sized to the count; a later entry of a name already indexed is left out.
void BUILD_NAME_INDEX(unsigned char *table) {
  NameIndex &index = MODULE_STATE.NAME_INDEX;
  index.TABLE = table;
  const uint64_t entries = COUNT_ENTRIES(table);
  const uint32_t slots = SLOTS_FOR(entries);
  uint64_t limit = entries;
  if (entries <= INDEX_NEAR_CAPACITY) {
    USE_SLOTS(index, index.NEAR, slots);
  } else if (entries <= INDEX_CAPACITY) {
    USE_SLOTS(index, MODULE_STATE.NAME_INDEX_SLOT, slots);
  } else if (slots != 0 && GROW_SLOTS(index, slots)) {
    USE_SLOTS(index, index.GROWN, slots);
  } else {
    USE_SLOTS(index, MODULE_STATE.NAME_INDEX_SLOT, INDEX_SLOTS);
    limit = INDEX_CAPACITY;
  }
  index.REST_AT = static_cast<uint32_t>(INDEX_ENTRIES(index, limit) - table);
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
