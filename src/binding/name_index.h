// The per-call name index that LOOKUP_FIELD searches the table through.
// The probe is inline: it runs once for every pair and every marker.
#pragma once

#include <cstdint>
#include <cstring>

#include "binding/binding.h"
#include "bytes.h"
#include "frame/state.h"
#include "host/host.h"

namespace cgibind {

// Drops the index: every entry call starts without one.
void FORGET_NAME_INDEX();

// Indexes TABLE for the lookups of the running entry call.
void BUILD_NAME_INDEX(unsigned char *table);

// The first entry named WANTED that the fixed slots do not hold, or null:
// from the grown block when the table is indexed there, else by a walk of
// the entries past the indexed ones.
unsigned char *FIND_UNINDEXED_ENTRY(const char *wanted, uint32_t wanted_length);

// A hash of the name's bytes, eight at a time; the last bytes are read as
// one overlapping word.
inline uint32_t NAME_HASH(const char *name, uint32_t length) {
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
inline uint32_t ENTRY_NAME_LENGTH(const unsigned char *entry) {
  return TRIMMED_LENGTH(reinterpret_cast<const char *>(entry + 1), entry[0]);
}

// Equal first N bytes. A short name is read as one 8-byte word: a name in
// the table is followed by at least the entry's four counts and address,
// and the wanted name stands in NAME_BUFFER.
inline bool SAME_BYTES(const char *a, const char *b, uint32_t n) {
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

inline bool SAME_NAME(const unsigned char *entry, const char *wanted,
                      uint32_t wanted_length) {
  return ENTRY_NAME_LENGTH(entry) == wanted_length &&
         SAME_BYTES(reinterpret_cast<const char *>(entry + 1), wanted,
                    wanted_length);
}

// The first entry of TABLE whose name, without trailing spaces, equals
// WANTED (WANTED_LENGTH bytes, no trailing spaces), or null.
inline unsigned char *FIND_NAMED_ENTRY(unsigned char *table, const char *wanted,
                                       uint32_t wanted_length) {
  if (table == nullptr) return nullptr;
  const NameIndex &index = MODULE_STATE.NAME_INDEX;
  if (index.TABLE != table) BUILD_NAME_INDEX(table);
  uint32_t s = NAME_HASH(wanted, wanted_length) & (INDEX_SLOTS - 1);
  while (index.SLOT[s].GENERATION == index.GENERATION) {
    unsigned char *entry = table + index.SLOT[s].OFFSET;
    if (SAME_NAME(entry, wanted, wanted_length)) return entry;
    s = (s + 1) & (INDEX_SLOTS - 1);
  }
  return FIND_UNINDEXED_ENTRY(wanted, wanted_length);
}

}  // namespace cgibind
