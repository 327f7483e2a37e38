// cgibind_value_length: what each form value was as it arrived, before a
// field cut it. The first ask of a request walks the form once more and
// keeps the length of every value under its name in one block: an ask then
// costs what the values of its name cost, not what the request does.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs only when a
// program asks for it.
#include <cstring>

#include "frame/frame.h"
#include "frame/state.h"
#include "request/form_walk.h"
#include "request/request.h"

namespace cgibind {
namespace {

// One name of the form: where its bytes are, its values' chain, and where
// the last ask stopped, so that asking for each occurrence in turn costs
// one step an ask.
struct NameRecord {
  uint32_t HASH;
  uint32_t NAME_AT;      // in the block's names
  uint32_t NAME_LENGTH;  // without trailing spaces
  uint32_t FIRST;        // its first value
  uint32_t LAST;         // its last value, while the index is built
  uint32_t ASKED;        // occurrence of ASKED_VALUE, 0 before an ask
  uint32_t ASKED_VALUE;  // the value the last ask found
};

// The block: the names' records, the slots of their hash table (a record's
// number + 1, 0 empty), each value's length and the next value of its
// name, then the names' bytes.
struct IndexLayout {
  NameRecord *RECORDS;
  uint32_t *SLOTS;
  uint32_t *LENGTHS;
  uint32_t *NEXT;
  char *NAMES;
};

constexpr uint32_t NO_VALUE = UINT32_MAX;  // the end of a chain

// The pair's name in NAME_BUFFER without its trailing spaces.
uint32_t PAIR_NAME_LENGTH() {
  const ModuleState &s = MODULE_STATE;
  uint32_t n = s.NAME_USED;
  while (n > 0 && s.NAME_BUFFER[n - 1] == ' ') --n;
  return n;
}

uint32_t NAME_HASH(const char *name, uint32_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (uint32_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 16777619u;
  }
  return h;
}

IndexLayout LAYOUT() {
  const ModuleState &s = MODULE_STATE;
  IndexLayout l;
  char *at = s.VALUE_INDEX;
  l.RECORDS = reinterpret_cast<NameRecord *>(at);
  at += sizeof(NameRecord) * size_t{s.VALUE_INDEX_VALUES};
  l.SLOTS = reinterpret_cast<uint32_t *>(at);
  at += sizeof(uint32_t) * (size_t{s.VALUE_INDEX_MASK} + 1);
  l.LENGTHS = reinterpret_cast<uint32_t *>(at);
  at += sizeof(uint32_t) * size_t{s.VALUE_INDEX_VALUES};
  l.NEXT = reinterpret_cast<uint32_t *>(at);
  at += sizeof(uint32_t) * size_t{s.VALUE_INDEX_VALUES};
  l.NAMES = at;
  return l;
}

// The slot of NAME: its record's, or the empty one where it would go.
uint32_t *FIND_SLOT(const IndexLayout &l, const char *name, uint32_t length,
                    uint32_t hash) {
  const uint32_t mask = MODULE_STATE.VALUE_INDEX_MASK;
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    uint32_t *slot = l.SLOTS + i;
    if (*slot == 0) return slot;
    const NameRecord &r = l.RECORDS[*slot - 1];
    if (r.HASH == hash && r.NAME_LENGTH == length &&
        (length == 0 || std::memcmp(l.NAMES + r.NAME_AT, name, length) == 0))
      return slot;
  }
}

// The pair in NAME_BUFFER and VALUE_LENGTH as the next value of its name.
void INDEX_PAIR(const IndexLayout &l, uint32_t *values, uint32_t *names,
                uint32_t *name_bytes) {
  const ModuleState &s = MODULE_STATE;
  const uint32_t length = PAIR_NAME_LENGTH();
  const uint32_t hash = NAME_HASH(s.NAME_BUFFER, length);
  uint32_t *slot = FIND_SLOT(l, s.NAME_BUFFER, length, hash);
  const uint32_t v = (*values)++;
  l.LENGTHS[v] = s.VALUE_LENGTH;
  l.NEXT[v] = NO_VALUE;
  if (*slot != 0) {
    NameRecord &r = l.RECORDS[*slot - 1];
    l.NEXT[r.LAST] = v;
    r.LAST = v;
    return;
  }
  if (length > 0) std::memcpy(l.NAMES + *name_bytes, s.NAME_BUFFER, length);
  l.RECORDS[*names] = NameRecord{hash, *name_bytes, length, v, v, 0, 0};
  *slot = ++*names;
  *name_bytes += length;
}

// The form's values and the bytes of their names, by a walk that only
// counts: what the block must hold.
void COUNT_FORM(uint64_t *values, uint64_t *name_bytes) {
  WALK_FORM_PAIRS([&] {
    ++*values;
    *name_bytes += PAIR_NAME_LENGTH();
  });
}

// Builds the index of the request's form: the walk counts, one block is
// asked for, the walk fills it. False when the block cannot be had.
bool BUILD_VALUE_INDEX() {
  ModuleState &s = MODULE_STATE;
  uint64_t values = 0, name_bytes = 0;
  COUNT_FORM(&values, &name_bytes);
  uint64_t slots = 16;
  while (slots < 2 * values) slots *= 2;
  const uint64_t size = (sizeof(NameRecord) + 2 * sizeof(uint32_t)) * values +
                        sizeof(uint32_t) * slots + name_bytes;
  void *block = nullptr;
  if (values >= UINT32_MAX / 2 || size > UINT32_MAX ||
      CBL_ALLOC_MEM(&block, static_cast<uint32_t>(size), 0) != 0)
    return false;
  s.VALUE_INDEX = static_cast<char *>(block);
  s.VALUE_INDEX_VALUES = static_cast<uint32_t>(values);
  s.VALUE_INDEX_MASK = static_cast<uint32_t>(slots - 1);
  const IndexLayout l = LAYOUT();
  std::memset(l.SLOTS, 0, sizeof(uint32_t) * slots);
  uint32_t filled = 0, names = 0, bytes = 0;
  WALK_FORM_PAIRS([&] { INDEX_PAIR(l, &filled, &names, &bytes); });
  return true;
}

// The value of occurrence K (from 1) of the record R, or NO_VALUE: from
// where the last ask of it stopped when that is not past K.
uint32_t OCCURRENCE(const IndexLayout &l, NameRecord &r, uint32_t k) {
  uint32_t at = r.FIRST, n = 1;
  if (r.ASKED != 0 && r.ASKED <= k) {
    at = r.ASKED_VALUE;
    n = r.ASKED;
  }
  while (n < k && at != NO_VALUE) {
    at = l.NEXT[at];
    ++n;
  }
  if (at == NO_VALUE) return NO_VALUE;
  r.ASKED = k;
  r.ASKED_VALUE = at;
  return at;
}

}  // namespace

int32_t VALUE_LENGTH_OF() {
  ModuleState &s = MODULE_STATE;
  const uint32_t k = CALL_FRAME.OCCURRENCE;
  if (s.REQUEST_BUFFER == nullptr) {
    if (s.OS_INFO_FETCHED == 0) GET_OS_INFO_ONCE();
    READ_REQUEST();
  }
  if (s.REQUEST_BUFFER == nullptr || s.VALUE_BUFFER == nullptr || k == 0)
    return NO_SUCH_VALUE;
  if (s.VALUE_INDEX == nullptr && !BUILD_VALUE_INDEX()) return NO_SUCH_VALUE;
  const auto *name = static_cast<const char *>(CALL_FRAME.FIRST_ARGUMENT);
  uint32_t length = CALL_FRAME.TEXT_LENGTH;
  while (length > 0 && name[length - 1] == ' ') --length;
  const IndexLayout l = LAYOUT();
  const uint32_t slot = *FIND_SLOT(l, name, length, NAME_HASH(name, length));
  if (slot == 0) return NO_SUCH_VALUE;
  const uint32_t v = OCCURRENCE(l, l.RECORDS[slot - 1], k);
  if (v == NO_VALUE) return NO_SUCH_VALUE;
  return l.LENGTHS[v] > INT32_MAX ? INT32_MAX
                                  : static_cast<int32_t>(l.LENGTHS[v]);
}

}  // namespace cgibind
