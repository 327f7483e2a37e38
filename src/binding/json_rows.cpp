// The elements of the arrays of objects in a JSON body, kept in step with
// their members' occurrences. The library hands out occurrences in turn
// through each entry's counter; a member that an element lacks must still
// use up its occurrence. So each open array of objects (a row level) keeps
// one record for every entry a value of it reached: the entry, and the
// element of its last value. A value moves its counter past the elements
// missed since then, and the array's end moves every recorded counter past
// the elements after its last value. A name first seen in element k thus
// starts at occurrence k. An element that gives a member several values
// (an array inside it) moves it on by all of them.
//
// The records lie at the end of VALUE_BUFFER, 8 bytes each, the innermost
// level's last, above the values the reading of the body decoded. An inner
// array of objects has levels of its own: its members count by its elements,
// and its records go when it ends.
#include <cstring>

#include "binding/binding.h"
#include "binding/name_index.h"
#include "frame/state.h"

namespace cgibind {
namespace {

constexpr uint32_t ROW_RECORD_SIZE = 8;  // entry offset, element after its last

// Each row level lies inside an object inside an array: at most half the
// frames of the walk, the top-level object aside.
static_assert((JSON_MAX_DEPTH - 1) / 2 <= JSON_MAX_ROW_LEVELS,
              "every array of objects the walk can open has a level");

char *RECORD(uint32_t r) {
  ModuleState &s = MODULE_STATE;
  return s.VALUE_BUFFER + s.VALUE_BUFFER_SIZE - ROW_RECORD_SIZE * (r + 1);
}

uint32_t RECORD_ENTRY(uint32_t r) {
  uint32_t v;
  std::memcpy(&v, RECORD(r), 4);
  return v;
}

uint32_t RECORD_SEEN(uint32_t r) {
  uint32_t v;
  std::memcpy(&v, RECORD(r) + 4, 4);
  return v;
}

void SET_RECORD(uint32_t r, uint32_t entry, uint32_t seen) {
  std::memcpy(RECORD(r), &entry, 4);
  std::memcpy(RECORD(r) + 4, &seen, 4);
}

// Moves ENTRY's counter on by N occurrences, not past its maximum; a
// counter at or past the maximum stays.
void SKIP_OCCURRENCES(unsigned char *entry, uint32_t n) {
  if (n == 0) return;
  unsigned char *counter = entry + 1 + entry[0] + COUNTER_AT;
  const uint32_t c = LOAD_BE32(counter);
  const uint32_t m = ENTRY_MAXIMUM(entry);
  if (c >= m) return;
  STORE_BE32(counter, m - c <= n ? m : c + n);
}

// The level's record of the entry at OFFSET, or its COUNT when there is
// none. Members come in the same order in each element as a rule: the
// search starts after the record found last.
uint32_t FIND_RECORD(const JsonRowLevel &level, uint32_t offset) {
  for (uint32_t k = 0; k < level.COUNT; ++k) {
    uint32_t r = level.CURSOR + k;
    if (r >= level.COUNT) r -= level.COUNT;
    if (RECORD_ENTRY(level.FIRST + r) == offset) return r;
  }
  return level.COUNT;
}

}  // namespace

void START_JSON_ROWS() {
  ModuleState &s = MODULE_STATE;
  s.JSON_LEVEL_COUNT = 0;
  s.JSON_RECORD_COUNT = 0;
}

void BEGIN_JSON_ROW() {
  ModuleState &s = MODULE_STATE;
  if (s.JSON_ROW_FIRST == 0) {
    ++s.JSON_LEVEL[s.JSON_LEVEL_COUNT - 1].ELEMENT;
    return;
  }
  s.JSON_LEVEL[s.JSON_LEVEL_COUNT++] =
      JsonRowLevel{s.JSON_RECORD_COUNT, 0, 0, 0};
}

void END_JSON_ROWS() {
  ModuleState &s = MODULE_STATE;
  const JsonRowLevel &level = s.JSON_LEVEL[s.JSON_LEVEL_COUNT - 1];
  unsigned char *table = FIELD_TABLE();
  const uint32_t elements = level.ELEMENT + 1;
  for (uint32_t r = level.FIRST; r < level.FIRST + level.COUNT; ++r) {
    const uint32_t seen = RECORD_SEEN(r);
    SKIP_OCCURRENCES(table + RECORD_ENTRY(r), elements - seen);
  }
  s.JSON_RECORD_COUNT = level.FIRST;
  --s.JSON_LEVEL_COUNT;
}

void ALIGN_TO_ROW(unsigned char *entry) {
  ModuleState &s = MODULE_STATE;
  const auto offset = static_cast<uint32_t>(entry - FIELD_TABLE());
  JsonRowLevel &level = s.JSON_LEVEL[s.JSON_LEVEL_COUNT - 1];
  uint32_t r = FIND_RECORD(level, offset);
  uint32_t seen = 0;
  if (r < level.COUNT) {
    seen = RECORD_SEEN(level.FIRST + r);
  } else {
    // A new record, above the decoded values. The buffer has room for
    // every record (TAKE_JSON_BODY takes a body with arrays of objects only
    // then): the test guards the tape all the same.
    const uint64_t below =
        uint64_t{ROW_RECORD_SIZE} * (s.JSON_RECORD_COUNT + 1);
    if (s.VALUE_BUFFER_SIZE - s.JSON_TAPE_LENGTH < below) return;
    ++s.JSON_RECORD_COUNT;
    ++level.COUNT;
  }
  // Elements since its last value (all before this one for a new name).
  if (level.ELEMENT > seen) SKIP_OCCURRENCES(entry, level.ELEMENT - seen);
  SET_RECORD(level.FIRST + r, offset, level.ELEMENT + 1);
  level.CURSOR = r + 1 < level.COUNT ? r + 1 : 0;
}

}  // namespace cgibind
