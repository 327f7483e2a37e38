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

// The first entry named WANTED past the indexed ones (the table's entries
// from REST_AT on, when no block could be had for a large table), or null.
unsigned char *FIND_UNINDEXED_ENTRY(const char *wanted, uint32_t wanted_length);

// An entry's name is at most 255 bytes: its length is one byte.
inline constexpr uint32_t MAX_ENTRY_NAME = 255;

// A hash of the name's bytes: the high half of their product with an odd
// constant, so that every byte counts in the high bits, which pick the slot.
// A name of up to 8 bytes is one word (read as two overlapping 4-byte words,
// or its first, middle and last byte); a longer one is taken eight bytes at
// a time, its last bytes as one overlapping word.
inline uint32_t NAME_HASH(const char *name, uint32_t length) {
  constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
  uint64_t h;
  if (length <= 8) {
    uint64_t word = 0;
    if (length >= 4) {
      word = LOAD32(name) | static_cast<uint64_t>(LOAD32(name + length - 4))
                                << 32;
    } else if (length > 0) {
      const auto *u = reinterpret_cast<const unsigned char *>(name);
      word = u[0] | static_cast<uint64_t>(u[length / 2]) << 8 |
             static_cast<uint64_t>(u[length - 1]) << 16;
    }
    h = (word ^ length) * K;
  } else {
    h = length;
    for (uint32_t i = 0; i + 8 < length; i += 8) h = (h ^ LOAD64(name + i)) * K;
    h = (h ^ LOAD64(name + length - 8)) * K;
  }
  return static_cast<uint32_t>(h >> 32);
}

// A slot's tag for a name of LENGTH bytes (at most MAX_ENTRY_NAME) with
// HASH: the hash's low bits, a bit that is always set (0 is an empty slot)
// and the length, so that a compare of the bytes is needed only for a name
// of the same length and nearly always equal.
inline uint32_t INDEX_TAG(uint32_t hash, uint32_t length) {
  return hash << 9 | 0x100u | length;
}

// The entry's name without trailing spaces.
inline uint32_t ENTRY_NAME_LENGTH(const unsigned char *entry) {
  return TRIMMED_LENGTH(reinterpret_cast<const char *>(entry + 1), entry[0]);
}

// Equal first N bytes, at most 16, compared as two 8-byte words: the first
// and the one ending at the N-th byte (they overlap as needed); fewer than 8
// bytes as one masked word. The words may reach 7 bytes past N: a name in
// the table is followed by at least the entry's four counts and address,
// and a wanted name by 7 bytes that may be read.
inline bool SAME_SHORT_BYTES(const char *a, const char *b, uint32_t n) {
  if (n < 8) {
    if (n == 0) return true;
    const uint64_t mask = (uint64_t{1} << (8 * n)) - 1;
    return ((LOAD64(a) ^ LOAD64(b)) & mask) == 0;
  }
  return ((LOAD64(a) ^ LOAD64(b)) | (LOAD64(a + n - 8) ^ LOAD64(b + n - 8))) ==
         0;
}

// Equal first N bytes.
inline bool SAME_BYTES(const char *a, const char *b, uint32_t n) {
  if (n <= 16) return SAME_SHORT_BYTES(a, b, n);
  return std::memcmp(a, b, n) == 0;
}

inline bool SAME_NAME(const unsigned char *entry, const char *wanted,
                      uint32_t wanted_length) {
  return ENTRY_NAME_LENGTH(entry) == wanted_length &&
         SAME_BYTES(reinterpret_cast<const char *>(entry + 1), wanted,
                    wanted_length);
}

// The slot of the index of TABLE that holds the entry named NAME (LENGTH
// bytes, at most MAX_ENTRY_NAME, no trailing spaces, its HASH), or the
// empty slot where the probe for it ends. A slot's tag holds the indexed
// name's length, so no entry's name is trimmed here.
inline const IndexSlot *FIND_SLOT(const NameIndex &index,
                                  const unsigned char *table, const char *name,
                                  uint32_t length, uint32_t hash) {
  const uint32_t tag = INDEX_TAG(hash, length);
  const IndexSlot *const slots = index.SLOTS;
  uint32_t s = hash >> index.SHIFT;
  for (;;) {
    const IndexSlot *slot = slots + s;
    if (slot->TAG == 0) return slot;
    if (slot->TAG == tag &&
        SAME_BYTES(reinterpret_cast<const char *>(table + slot->OFFSET + 1),
                   name, length))
      return slot;
    s = (s + 1) & index.MASK;
  }
}

// The first entry of TABLE whose name, without trailing spaces, equals
// WANTED (WANTED_LENGTH bytes, no trailing spaces), or null.
inline unsigned char *FIND_NAMED_ENTRY(unsigned char *table, const char *wanted,
                                       uint32_t wanted_length) {
  if (table == nullptr) return nullptr;
  const NameIndex &index = MODULE_STATE.NAME_INDEX;
  if (index.TABLE != table) BUILD_NAME_INDEX(table);
  if (wanted_length > MAX_ENTRY_NAME) return nullptr;  // no entry is as long
  const IndexSlot *slot = FIND_SLOT(index, table, wanted, wanted_length,
                                    NAME_HASH(wanted, wanted_length));
  if (slot->TAG != 0) return table + slot->OFFSET;
  return FIND_UNINDEXED_ENTRY(wanted, wanted_length);
}

// FIELD_FOUND, and when found FIELD_LENGTH and FIELD_ADDRESS, for ENTRY
// (none when null), whose counter goes up by one. Inline in every walk's
// loop.
[[gnu::always_inline]] inline void COUNT_OCCURRENCE(unsigned char *entry) {
  ModuleState &s = MODULE_STATE;
  s.FIELD_FOUND = 0;
  if (entry == nullptr) return;
  unsigned char *fields = entry + 1 + entry[0];
  const uint32_t counter = LOAD_BE32(fields + COUNTER_AT);
  const uint32_t maximum = LOAD_BE32(fields + MAXIMUM_AT);
  const bool found =
      counter < maximum || (maximum == 1 && s.PROCESS_MODE != MODE_ACCEPTING);
  if (!found) return;

  s.FIELD_LENGTH = LOAD_BE32(fields + FIELD_LENGTH_AT);
  const uint32_t stride = LOAD_BE32(fields + STRIDE_AT);
  uintptr_t base = 0;
  std::memcpy(&base, fields + BASE_AT, sizeof base);
  // Address arithmetic in the pointer's own width, wrapping like the
  // caller's 32-bit arithmetic does on a 32-bit build.
  s.FIELD_ADDRESS = reinterpret_cast<unsigned char *>(
      base + static_cast<uintptr_t>(stride) * counter);
  STORE_BE32(fields + COUNTER_AT, counter + 1);
  s.FIELD_FOUND = 1;
}

}  // namespace cgibind
