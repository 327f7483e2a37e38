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
// as before, after the indexed ones, so the first entry of a name still wins.
// The table cannot change during a call except for its counters, which the
// index does not hold; the next call builds the index afresh, so a program's
// changes between calls take effect at once. Nothing is allocated: the index is
// a fixed part of MODULE_STATE.
#include "binding/name_index.h"

#include <cstring>

#include "binding/binding.h"
#include "frame/state.h"

namespace cgibind {
namespace {

uint64_t LOAD64(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t LOAD32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A hash of the name's bytes, eight at a time; the last bytes are read as
// one overlapping word.
uint32_t NAME_HASH(const char *name, uint32_t length) {
  constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
  uint64_t h = (length + 1) * K;
  uint64_t last;
  if (length >= 8) {
    for (uint32_t i = 0; i + 8 < length; i += 8) h = (h ^ LOAD64(name + i)) * K;
    last = LOAD64(name + length - 8);
  } else if (length >= 4) {
    last = LOAD32(name) | static_cast<uint64_t>(LOAD32(name + length - 4))
                              << 32;
  } else if (length > 0) {
    const auto *u = reinterpret_cast<const unsigned char *>(name);
    last = u[0] | static_cast<uint64_t>(u[length / 2]) << 8 |
           static_cast<uint64_t>(u[length - 1]) << 16;
  } else {
    last = 0;
  }
  h = (h ^ last) * K;
  // Fold the high bits down: the product's low bits see only low input bits.
  h ^= h >> 32;
  h *= 0xFF51AFD7ED558CCDull;
  return static_cast<uint32_t>(h ^ (h >> 29));
}

// The entry's name without trailing spaces.
uint32_t ENTRY_NAME_LENGTH(const unsigned char *entry) {
  return TRIMMED_LENGTH(reinterpret_cast<const char *>(entry + 1), entry[0]);
}

// Equal first N bytes. A short name is read as one 8-byte word: a name in
// the table is followed by at least the entry's four counts and address,
// and the wanted name stands in NAME_BUFFER.
bool SAME_BYTES(const char *a, const char *b, uint32_t n) {
  if (n > 32) return std::memcmp(a, b, n) == 0;
  if (n == 0) return true;
  if (n <= 8) {
    const uint64_t mask = n == 8 ? ~0ull : (1ull << (8 * n)) - 1;
    return ((LOAD64(a) ^ LOAD64(b)) & mask) == 0;
  }
  // Words from the front and from the back; they overlap as needed.
  const uint64_t front = LOAD64(a) ^ LOAD64(b);
  const uint64_t back = LOAD64(a + n - 8) ^ LOAD64(b + n - 8);
  if (n <= 16) return (front | back) == 0;
  return (front | back | (LOAD64(a + 8) ^ LOAD64(b + 8)) |
          (LOAD64(a + n - 16) ^ LOAD64(b + n - 16))) == 0;
}

bool SAME_NAME(const unsigned char *entry, const char *wanted,
               uint32_t wanted_length) {
  return ENTRY_NAME_LENGTH(entry) == wanted_length &&
         SAME_BYTES(reinterpret_cast<const char *>(entry + 1), wanted,
                    wanted_length);
}

unsigned char *TABLE_OF(const NameIndex &index) {
  return static_cast<unsigned char *>(const_cast<void *>(index.TABLE));
}

// Hashes the first INDEX_CAPACITY entries of TABLE.
void BUILD_NAME_INDEX(NameIndex &index, const void *table) {
  if (++index.GENERATION == 0) {
    std::memset(index.SLOT, 0, sizeof index.SLOT);
    index.GENERATION = 1;
  }
  index.TABLE = table;
  unsigned char *base = TABLE_OF(index);
  unsigned char *entry = base;
  uint32_t indexed = 0;
  while (entry[0] != 0 && indexed < INDEX_CAPACITY) {
    const char *name = reinterpret_cast<const char *>(entry + 1);
    const uint32_t length = ENTRY_NAME_LENGTH(entry);
    uint32_t s = NAME_HASH(name, length) & (INDEX_SLOTS - 1);
    bool first = true;
    while (index.SLOT[s].GENERATION == index.GENERATION) {
      if (SAME_NAME(base + index.SLOT[s].OFFSET, name, length)) {
        first = false;  // a later entry of a name already indexed
        break;
      }
      s = (s + 1) & (INDEX_SLOTS - 1);
    }
    if (first) {
      index.SLOT[s].OFFSET = static_cast<uint32_t>(entry - base);
      index.SLOT[s].GENERATION = index.GENERATION;
    }
    ++indexed;
    entry += ENTRY_FIXED_SIZE + entry[0];
  }
  index.REST_AT = static_cast<uint32_t>(entry - base);
}

}  // namespace

void FORGET_NAME_INDEX() {
  MODULE_STATE.NAME_INDEX.TABLE = nullptr;
}

unsigned char *FIND_NAMED_ENTRY(const void *table, const char *wanted,
                                uint32_t wanted_length) {
  if (table == nullptr) return nullptr;
  NameIndex &index = MODULE_STATE.NAME_INDEX;
  if (index.TABLE != table) BUILD_NAME_INDEX(index, table);
  unsigned char *base = TABLE_OF(index);

  uint32_t s = NAME_HASH(wanted, wanted_length) & (INDEX_SLOTS - 1);
  while (index.SLOT[s].GENERATION == index.GENERATION) {
    unsigned char *entry = base + index.SLOT[s].OFFSET;
    if (SAME_NAME(entry, wanted, wanted_length)) return entry;
    s = (s + 1) & (INDEX_SLOTS - 1);
  }
  // Not among the indexed entries: walk the rest.
  for (unsigned char *entry = base + index.REST_AT; entry[0] != 0;
       entry += ENTRY_FIXED_SIZE + entry[0])
    if (SAME_NAME(entry, wanted, wanted_length)) return entry;
  return nullptr;
}

}  // namespace cgibind
