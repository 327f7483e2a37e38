// cgibind_value_length: what each form value was as it arrived, before a
// field cut it. The first ask of a request walks the form once more and
// keeps the length of every value under its name in one block: an ask then
// costs what the values of its name cost, not what the request does.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs only when a
// program asks for it.
#include <cstddef>
#include <cstring>

#include "bytes.h"
#include "frame/frame.h"
#include "frame/state.h"
#include "host/host.h"
#include "request/form_walk.h"
#include "request/json.h"
#include "request/request.h"

namespace cgibind {
namespace {

// One name of the form: where its bytes are, its values' chain, the next
// occurrence its next value takes, and where the last ask stopped, so that
// asking for each occurrence in turn costs one step an ask.
struct NameRecord {
  uint32_t HASH;
  uint32_t NAME_AT;          // in the block's names
  uint32_t NAME_LENGTH;      // without trailing spaces
  uint32_t FIRST;            // its first value
  uint32_t LAST;             // its last value, while the index is built
  uint32_t NEXT_OCCURRENCE;  // of its next value, while the index is built
  uint32_t ASKED_VALUE;      // the value the last ask found, NO_VALUE before
};

// A value: its length, its occurrence (from 1), the next value of its
// name. Occurrences rise along a chain; a JSON array of objects can leave
// gaps (an element that lacks the member).
struct ValueRecord {
  uint32_t LENGTH;
  uint32_t OCCURRENCE;
  uint32_t NEXT;
};

// An array of objects of a JSON body, as the accept counts its elements
// (binding/json_rows.cpp): for each name a value of it reached, the name's
// record and the element after its last value.
struct RowRecord {
  uint32_t NAME;
  uint32_t SEEN;
};
struct RowLevel {
  uint32_t FIRST;    // its first row record
  uint32_t COUNT;    // its row records
  uint32_t ELEMENT;  // the element now open, from 0
  uint32_t CURSOR;   // the row record after the one last used
};

// The key of the names' hash, random for each index: the request chooses
// the names, and with a hash it could foresee it could send names that all
// share one, each of which would then probe past all those before it.
struct HashKey {
  uint64_t K0;
  uint64_t K1;
};

// The block: the hash's key, the names' records, the slots of their hash
// table (a record's number + 1, 0 empty), the values, the row records of a
// JSON body, then the names' bytes.
struct IndexLayout {
  HashKey *KEY;
  NameRecord *NAMES;
  uint32_t *SLOTS;
  ValueRecord *VALUES;
  RowRecord *ROWS;
  char *NAME_BYTES;
};

constexpr uint32_t NO_VALUE = UINT32_MAX;  // the end of a chain

// The name in NAME_BUFFER without its trailing spaces.
uint32_t PAIR_NAME_LENGTH() {
  const ModuleState &s = MODULE_STATE;
  uint32_t n = s.NAME_USED;
  while (n > 0 && s.NAME_BUFFER[n - 1] == ' ') --n;
  return n;
}

uint64_t ROTATE(uint64_t x, int bits) {
  return x << bits | x >> (64 - bits);
}

struct SipState {
  uint64_t V0, V1, V2, V3;
};

void SIP_ROUND(SipState &v) {
  v.V0 += v.V1;
  v.V1 = ROTATE(v.V1, 13) ^ v.V0;
  v.V0 = ROTATE(v.V0, 32);
  v.V2 += v.V3;
  v.V3 = ROTATE(v.V3, 16) ^ v.V2;
  v.V0 += v.V3;
  v.V3 = ROTATE(v.V3, 21) ^ v.V0;
  v.V2 += v.V1;
  v.V1 = ROTATE(v.V1, 17) ^ v.V2;
  v.V2 = ROTATE(v.V2, 32);
}

// SipHash-1-3 of the name under KEY, its low 32 bits.
uint32_t NAME_HASH(const HashKey &key, const char *name, uint32_t length) {
  SipState v{key.K0 ^ 0x736f6d6570736575u, key.K1 ^ 0x646f72616e646f6du,
             key.K0 ^ 0x6c7967656e657261u, key.K1 ^ 0x7465646279746573u};
  uint32_t i = 0;
  for (; length - i >= 8; i += 8) {
    const uint64_t m = LOAD64(name + i);
    v.V3 ^= m;
    SIP_ROUND(v);
    v.V0 ^= m;
  }
  uint64_t m = uint64_t{length} << 56;
  for (uint32_t j = 0; i + j < length; ++j)
    m |= uint64_t{static_cast<unsigned char>(name[i + j])} << (8 * j);
  v.V3 ^= m;
  SIP_ROUND(v);
  v.V0 ^= m;
  v.V2 ^= 0xFF;
  SIP_ROUND(v);
  SIP_ROUND(v);
  SIP_ROUND(v);
  return static_cast<uint32_t>(v.V0 ^ v.V1 ^ v.V2 ^ v.V3);
}

// Where each part of the block lies, for VALUES values and SLOTS slots.
IndexLayout LAYOUT(char *block, size_t values, size_t slots) {
  IndexLayout l;
  char *at = block;
  l.KEY = reinterpret_cast<HashKey *>(at);
  at += sizeof(HashKey);
  l.NAMES = reinterpret_cast<NameRecord *>(at);
  at += sizeof(NameRecord) * values;
  l.SLOTS = reinterpret_cast<uint32_t *>(at);
  at += sizeof(uint32_t) * slots;
  l.VALUES = reinterpret_cast<ValueRecord *>(at);
  at += sizeof(ValueRecord) * values;
  l.ROWS = reinterpret_cast<RowRecord *>(at);
  at += MODULE_STATE.BODY_KIND == BODY_JSON ? sizeof(RowRecord) * values : 0;
  l.NAME_BYTES = at;
  return l;
}

IndexLayout LAYOUT() {
  const ModuleState &s = MODULE_STATE;
  return LAYOUT(s.VALUE_INDEX, s.VALUE_INDEX_VALUES,
                size_t{s.VALUE_INDEX_MASK} + 1);
}

// The slot of NAME: its record's, or the empty one where it would go.
uint32_t *FIND_SLOT(const IndexLayout &l, const char *name, uint32_t length,
                    uint32_t hash) {
  const uint32_t mask = MODULE_STATE.VALUE_INDEX_MASK;
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    uint32_t *slot = l.SLOTS + i;
    if (*slot == 0) return slot;
    const NameRecord &r = l.NAMES[*slot - 1];
    if (r.HASH == hash && r.NAME_LENGTH == length &&
        (length == 0 ||
         std::memcmp(l.NAME_BYTES + r.NAME_AT, name, length) == 0))
      return slot;
  }
}

// The JSON body's values, as the accept walks them (binding/accept.cpp):
// VALUE(name changed, length) for each, its name in NAME_BUFFER; ROW(first)
// where an element of an array of objects begins, ROWS_END() where such an
// array ends. Nothing for a body that is not well-formed.
template <class Value, class Row, class RowsEnd>
void WALK_JSON_VALUES(Value &&value, Row &&row, RowsEnd &&rows_end) {
  ModuleState &s = MODULE_STATE;
  if (!TAKE_JSON_BODY()) return;
  const char *const tape = s.VALUE_BUFFER;
  const uint32_t tape_length = s.JSON_TAPE_LENGTH;
  uint32_t p = 0;
  for (;;) {
    uint32_t at, length;
    if (SHORT_VALUE_AT(tape, tape_length, p, &at, &length)) {
      p = at + length;
      value(false, length);
      continue;
    }
    s.PAIR_CURSOR = p;
    const JsonEvent event = JSON_NEXT();
    p = s.PAIR_CURSOR;
    switch (event) {
      case JSON_VALUE:
        value(s.JSON_NAME_CHANGED != 0, s.VALUE_LENGTH);
        s.JSON_NAME_CHANGED = 0;
        break;
      case JSON_ROW:
        row(s.JSON_ROW_FIRST != 0);
        break;
      case JSON_ROWS_END:
        rows_end();
        break;
      case JSON_LONG_NAME:
        break;
      case JSON_END:
        return;
    }
  }
}

// The index's building: the name records, the values, the rows of a JSON
// body's arrays of objects.
struct IndexBuilder {
  IndexLayout L;
  uint32_t VALUES = 0;
  uint32_t NAME_COUNT = 0;
  uint32_t NAME_BYTES_USED = 0;
  uint32_t ROW_RECORDS = 0;
  uint32_t LEVEL_COUNT = 0;
  uint32_t CURRENT = 0;  // the record of the name in NAME_BUFFER
  RowLevel LEVELS[JSON_MAX_ROW_LEVELS];

  // The record of the name in NAME_BUFFER, made when it is new.
  void TAKE_NAME() {
    const ModuleState &s = MODULE_STATE;
    const uint32_t length = PAIR_NAME_LENGTH();
    const uint32_t hash = NAME_HASH(*L.KEY, s.NAME_BUFFER, length);
    uint32_t *slot = FIND_SLOT(L, s.NAME_BUFFER, length, hash);
    if (*slot == 0) {
      if (length > 0)
        std::memcpy(L.NAME_BYTES + NAME_BYTES_USED, s.NAME_BUFFER, length);
      L.NAMES[NAME_COUNT] = NameRecord{
          hash, NAME_BYTES_USED, length, NO_VALUE, NO_VALUE, 1, NO_VALUE};
      *slot = ++NAME_COUNT;
      NAME_BYTES_USED += length;
    }
    CURRENT = *slot - 1;
  }

  // Inside an array of objects, the name's next occurrence is that of the
  // element its value is in, as the accept moves a field's counter past
  // the elements that lacked it.
  void ALIGN_TO_ROW(NameRecord &r) {
    RowLevel &level = LEVELS[LEVEL_COUNT - 1];
    uint32_t k = 0;
    for (; k < level.COUNT; ++k) {
      uint32_t at = level.CURSOR + k;
      if (at >= level.COUNT) at -= level.COUNT;
      if (L.ROWS[level.FIRST + at].NAME == CURRENT) break;
    }
    uint32_t at = level.CURSOR + k;
    if (at >= level.COUNT) at -= level.COUNT;
    if (k == level.COUNT) {  // new in this array
      at = level.COUNT++;
      L.ROWS[level.FIRST + at] = RowRecord{CURRENT, 0};
      ++ROW_RECORDS;
    }
    RowRecord &row = L.ROWS[level.FIRST + at];
    if (level.ELEMENT > row.SEEN) r.NEXT_OCCURRENCE += level.ELEMENT - row.SEEN;
    row.SEEN = level.ELEMENT + 1;
    level.CURSOR = at + 1 < level.COUNT ? at + 1 : 0;
  }

  // The value of LENGTH bytes as the next of its name.
  void ADD_VALUE(uint32_t length) {
    NameRecord &r = L.NAMES[CURRENT];
    if (LEVEL_COUNT != 0) ALIGN_TO_ROW(r);
    const uint32_t v = VALUES++;
    L.VALUES[v] = ValueRecord{length, r.NEXT_OCCURRENCE++, NO_VALUE};
    if (r.FIRST == NO_VALUE)
      r.FIRST = v;
    else
      L.VALUES[r.LAST].NEXT = v;
    r.LAST = v;
  }

  void BEGIN_ROW(bool first) {
    if (!first) {
      ++LEVELS[LEVEL_COUNT - 1].ELEMENT;
      return;
    }
    LEVELS[LEVEL_COUNT++] = RowLevel{ROW_RECORDS, 0, 0, 0};
  }

  // The array's end moves each name past the elements after its last
  // value.
  void END_ROWS() {
    const RowLevel &level = LEVELS[LEVEL_COUNT - 1];
    for (uint32_t i = level.FIRST; i < level.FIRST + level.COUNT; ++i)
      L.NAMES[L.ROWS[i].NAME].NEXT_OCCURRENCE +=
          level.ELEMENT + 1 - L.ROWS[i].SEEN;
    ROW_RECORDS = level.FIRST;
    --LEVEL_COUNT;
  }
};

// The form's values and the bytes of their names, by a walk that only
// counts: what the block must hold.
void COUNT_FORM(uint64_t *values, uint64_t *name_bytes) {
  if (MODULE_STATE.BODY_KIND == BODY_JSON) {
    WALK_JSON_VALUES(
        [&](bool changed, uint32_t) {
          ++*values;
          if (changed) *name_bytes += PAIR_NAME_LENGTH();
        },
        [](bool) {}, [] {});
    return;
  }
  WALK_FORM_PAIRS([&] {
    ++*values;
    *name_bytes += PAIR_NAME_LENGTH();
  });
}

void FILL_INDEX(IndexBuilder &b) {
  if (MODULE_STATE.BODY_KIND == BODY_JSON) {
    WALK_JSON_VALUES(
        [&](bool changed, uint32_t length) {
          if (changed) b.TAKE_NAME();
          if (b.NAME_COUNT > 0) b.ADD_VALUE(length);  // a name came first
        },
        [&](bool first) { b.BEGIN_ROW(first); }, [&] { b.END_ROWS(); });
    return;
  }
  WALK_FORM_PAIRS([&] {
    b.TAKE_NAME();
    b.ADD_VALUE(MODULE_STATE.VALUE_LENGTH);
  });
}

// Builds the index of the request's form: the walk counts, one block is
// asked for, the walk fills it. False when the block cannot be had.
bool BUILD_INDEX_BLOCK() {
  ModuleState &s = MODULE_STATE;
  uint64_t values = 0, name_bytes = 0;
  COUNT_FORM(&values, &name_bytes);
  uint64_t slots = 16;
  while (slots < 2 * values) slots *= 2;
  const uint64_t rows = s.BODY_KIND == BODY_JSON ? sizeof(RowRecord) : 0;
  const uint64_t size =
      sizeof(HashKey) +
      (sizeof(NameRecord) + sizeof(ValueRecord) + rows) * values +
      sizeof(uint32_t) * slots + name_bytes;
  void *block = nullptr;
  if (values >= UINT32_MAX / 2 || size > UINT32_MAX ||
      CBL_ALLOC_MEM(&block, static_cast<uint32_t>(size), 0) != 0)
    return false;
  s.VALUE_INDEX = static_cast<char *>(block);
  s.VALUE_INDEX_VALUES = static_cast<uint32_t>(values);
  s.VALUE_INDEX_MASK = static_cast<uint32_t>(slots - 1);
  IndexBuilder b;
  b.L = LAYOUT();
  // Without random bytes the index still works, its hash foreseeable.
  if (!HOST_RANDOM_BYTES(b.L.KEY, sizeof(HashKey))) *b.L.KEY = HashKey{0, 0};
  std::memset(b.L.SLOTS, 0,
              sizeof(uint32_t) * (size_t{s.VALUE_INDEX_MASK} + 1));
  FILL_INDEX(b);
  return true;
}

// BUILD_INDEX_BLOCK over the form text as it came: the spaces that stand
// for the rest of a body that came short are no part of its last value.
bool BUILD_VALUE_INDEX() {
  ModuleState &s = MODULE_STATE;
  const uint32_t length = s.REQUEST_LENGTH;
  if (s.BODY_KIND == BODY_FORM_TEXT) s.REQUEST_LENGTH -= s.BODY_FILL;
  const bool built = BUILD_INDEX_BLOCK();
  s.REQUEST_LENGTH = length;
  return built;
}

// The value of occurrence K (from 1) of the record R, or NO_VALUE: from
// where the last ask of it stopped when that is not past K.
uint32_t OCCURRENCE(const IndexLayout &l, NameRecord &r, uint32_t k) {
  uint32_t at = r.FIRST;
  if (r.ASKED_VALUE != NO_VALUE && l.VALUES[r.ASKED_VALUE].OCCURRENCE <= k)
    at = r.ASKED_VALUE;
  while (at != NO_VALUE && l.VALUES[at].OCCURRENCE < k) at = l.VALUES[at].NEXT;
  if (at == NO_VALUE || l.VALUES[at].OCCURRENCE != k) return NO_VALUE;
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
  // Cut as NAME_BUFFER cuts a name the form sends, then trimmed.
  uint32_t length = CALL_FRAME.TEXT_LENGTH < BUFFER_SIZE
                        ? CALL_FRAME.TEXT_LENGTH
                        : BUFFER_SIZE;
  while (length > 0 && name[length - 1] == ' ') --length;
  const IndexLayout l = LAYOUT();
  const uint32_t slot =
      *FIND_SLOT(l, name, length, NAME_HASH(*l.KEY, name, length));
  if (slot == 0) return NO_SUCH_VALUE;
  const uint32_t v = OCCURRENCE(l, l.NAMES[slot - 1], k);
  if (v == NO_VALUE) return NO_SUCH_VALUE;
  return l.VALUES[v].LENGTH > INT32_MAX
             ? INT32_MAX
             : static_cast<int32_t>(l.VALUES[v].LENGTH);
}

}  // namespace cgibind
