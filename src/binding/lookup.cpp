// LOOKUP_FIELD: the caller's table, read and counted in place.
//
// Compiled at -O3 (CMakeLists.txt): a template's markers are looked up
// through it, W4 0.8 % fewer instructions than at -O2.
#include <cstring>

#include "binding/binding.h"
#include "binding/name_index.h"
#include "bytes.h"
#include "frame/state.h"
#include "host/host.h"

namespace cgibind {
namespace {

// The lookups off the index's fast path, out of line so that the fast path
// calls nothing: no index yet for the table (the first lookup of the call
// builds it), no table, a name of more than 16 bytes; and a name the index
// does not hold, which the entries left unindexed may.
[[gnu::noinline]] void COUNT_NAMED_ENTRY(const char *name, uint32_t length) {
  COUNT_OCCURRENCE(FIND_NAMED_ENTRY(FIELD_TABLE(), name, length));
}

[[gnu::noinline]] void COUNT_UNINDEXED_ENTRY(const char *name,
                                             uint32_t length) {
  COUNT_OCCURRENCE(FIND_UNINDEXED_ENTRY(name, length));
}

// The lookup of NAME (LENGTH bytes, no trailing spaces), compiled into
// both entries: the accept's lookups in NAME_BUFFER keep code of their own.
// With the index built, a name found costs no call: the other paths are
// tail calls.
[[gnu::always_inline]] inline void FIND_AND_COUNT(const char *name,
                                                  uint32_t length) {
  const NameIndex &index = MODULE_STATE.NAME_INDEX;
  unsigned char *table = FIELD_TABLE();
  if (table == nullptr || index.TABLE != table || length > 16)
    return COUNT_NAMED_ENTRY(name, length);
  const IndexSlot *slot =
      FIND_SLOT(index, table, name, length, NAME_HASH(name, length));
  if (slot->TAG == 0) return COUNT_UNINDEXED_ENTRY(name, length);
  COUNT_OCCURRENCE(table + slot->OFFSET);
}

}  // namespace

void LOOKUP_FIELD() {
  ModuleState &s = MODULE_STATE;
  // NAME_BUFFER reads as spaces past NAME_USED, so comparing its used part
  // is comparing all of it.
  FIND_AND_COUNT(s.NAME_BUFFER, TRIMMED_LENGTH(s.NAME_BUFFER, s.NAME_USED));
}

unsigned char *FIND_NAME_BUFFER_ENTRY() {
  ModuleState &s = MODULE_STATE;
  return FIND_NAMED_ENTRY(FIELD_TABLE(), s.NAME_BUFFER,
                          TRIMMED_LENGTH(s.NAME_BUFFER, s.NAME_USED));
}

void LOOKUP_NAME(const char *name, uint32_t length) {
  FIND_AND_COUNT(name, length);
}

}  // namespace cgibind
