// ACCEPT_FORM: the submitted form, then the cookies, into the caller's
// fields.
#include "binding/binding.h"
#include "binding/name_index.h"
#include "frame/frame.h"
#include "frame/state.h"
#include "request/form_walk.h"
#include "request/json.h"
#include "request/request.h"

namespace cgibind {
namespace {

// A cut value in a double-byte or UTF-8 locale: no character is left in
// part at the field's end.
void TRIM_CUT_TAIL() {
  if (MODULE_STATE.DBCS_ACTIVE != 0)
    TRIM_DBCS_TAIL();
  else
    TRIM_UTF8_TAIL(MODULE_STATE.VALUE_BUFFER);
}

// Moves VALUE (VALUE_LENGTH bytes) into the occurrence that a lookup
// found (FIELD_FOUND, FIELD_ADDRESS, FIELD_LENGTH): left-justified,
// space-filled, cut at the field's end; every walk's values end here.
// NOTED: with the notes of a value dropped or cut. UTF8: the value is UTF-8
// whatever the locale (a JSON body), and a cut never ends the field inside
// a character.
template <bool NOTED, bool UTF8>
[[gnu::always_inline]] inline void STORE_FOUND(const char *value) {
  ModuleState &s = MODULE_STATE;
  if (s.FIELD_FOUND == 0) {
    if constexpr (NOTED) NOTE_PAIR_DROPPED();
    return;
  }
  HOST_MOVE_ALNUM(value, s.VALUE_LENGTH,
                  reinterpret_cast<char *>(s.FIELD_ADDRESS), s.FIELD_LENGTH);
  if constexpr (UTF8) {
    if (s.FIELD_LENGTH < s.VALUE_LENGTH) TRIM_UTF8_TAIL(value);
  } else if (s.TRIM_CUTS != 0 && s.FIELD_LENGTH < s.VALUE_LENGTH) {
    TRIM_CUT_TAIL();
  }
  if constexpr (NOTED)
    if (s.FIELD_LENGTH < s.VALUE_LENGTH) NOTE_VALUE_CUT();
}

// Stores the pair in NAME_BUFFER and VALUE_BUFFER into the occurrence that
// LOOKUP_FIELD finds for its name. Inlined into each walk's loop: a call
// per pair would cost the form walk about 12 instructions a pair.
template <bool NOTED>
[[gnu::always_inline]] inline void STORE_PAIR() {
  LOOKUP_FIELD();
  STORE_FOUND<NOTED, false>(MODULE_STATE.VALUE_BUFFER);
}

// Stores the JSON value at VALUE (VALUE_LENGTH bytes) for ENTRY, the
// entry of its name (null when none).
template <bool NOTED>
[[gnu::always_inline]] inline void STORE_JSON_VALUE(unsigned char *entry,
                                                    const char *value) {
  if (MODULE_STATE.JSON_LEVEL_COUNT != 0 && entry != nullptr)
    ALIGN_TO_ROW(entry);
  COUNT_OCCURRENCE(entry);
  STORE_FOUND<NOTED, true>(value);
}

// A JSON body: nothing unless the whole body is well-formed (a refusal is
// reported at every accept). Its values are stored as form pairs are, in
// document order; the elements of an array of objects keep their members'
// occurrences in step (json_rows.cpp). The values of an array share their
// name, so its entry is looked up once: the lookup of a name gives the same
// entry all through the call. The walk takes the common value records
// itself and leaves the others to JSON_NEXT.
template <bool NOTED>
void JSON_WALK() {
  ModuleState &s = MODULE_STATE;
  if constexpr (NOTED) s.IN_COOKIE_WALK = 0;
  if (!TAKE_JSON_BODY()) {
    REPORT_JSON_REFUSED();
    return;
  }
  START_JSON_ROWS();
  const char *const tape = s.VALUE_BUFFER;
  const uint32_t tape_length = s.JSON_TAPE_LENGTH;
  unsigned char *entry = nullptr;
  uint32_t p = 0;
  for (;;) {
    uint32_t at;
    uint32_t length;
    if (SHORT_VALUE_AT(tape, tape_length, p, &at, &length)) {
      p = at + length;
      s.VALUE_LENGTH = length;
      STORE_JSON_VALUE<NOTED>(entry, tape + at);
      continue;
    }
    s.PAIR_CURSOR = p;
    const JsonEvent event = JSON_NEXT();
    p = s.PAIR_CURSOR;
    switch (event) {
      case JSON_VALUE:
        if (s.JSON_NAME_CHANGED != 0) {
          s.JSON_NAME_CHANGED = 0;
          entry = FIND_NAME_BUFFER_ENTRY();
        }
        STORE_JSON_VALUE<NOTED>(entry, tape + s.JSON_VALUE_AT);
        break;
      case JSON_ROW:
        BEGIN_JSON_ROW();
        break;
      case JSON_ROWS_END:
        END_JSON_ROWS();
        break;
      case JSON_LONG_NAME:
        if constexpr (NOTED) NOTE_JSON_LONG_NAME();
        break;
      case JSON_END:
        return;
    }
  }
}

template <bool NOTED>
void COOKIE_WALK() {
  ModuleState &s = MODULE_STATE;
  if constexpr (NOTED) s.IN_COOKIE_WALK = 1;
  s.PAIR_CURSOR = 0;
  while (s.PAIR_CURSOR < s.COOKIE_LENGTH) {
    COOKIE_PAIR();
    STORE_PAIR<NOTED>();
  }
}

// The form by the walk of its kind, then the cookies, each when its
// buffers exist. The notes choose the walks once per accept, so that a
// pair costs no test. A JSON body refused for its length was never
// stored: it has nothing to walk, and no JSON refusal besides the limit's.
template <bool NOTED>
void WALK_PAIRS() {
  ModuleState &s = MODULE_STATE;
  if (s.REQUEST_BUFFER != nullptr && s.VALUE_BUFFER != nullptr) {
    if (s.BODY_KIND == BODY_JSON) {
      if (s.BODY_OUTCOME != 1 + BODY_STATUS_TOO_LONG) JSON_WALK<NOTED>();
    } else {
      if constexpr (NOTED) s.IN_COOKIE_WALK = 0;
      WALK_FORM_PAIRS([] { STORE_PAIR<NOTED>(); },
                      [] {
                        if constexpr (NOTED) NOTE_PART_DROPPED();
                      });
    }
  }
  if (s.VALUE_BUFFER != nullptr) COOKIE_WALK<NOTED>();
}

}  // namespace

void TRIM_DBCS_TAIL() {
  ModuleState &s = MODULE_STATE;
  const uint32_t length = s.FIELD_LENGTH;
  unsigned char *field = s.FIELD_ADDRESS;
  // Classify from the first byte on, so that a second byte is never tested
  // by itself.
  uint32_t k = 0;
  bool last_was_lead = false;
  while (k < length) {
    last_was_lead = IS_LEAD_BYTE(field + k);
    k += last_was_lead ? 2 : 1;
  }
  if (last_was_lead && k > length) field[length - 1] = ' ';
}

uint32_t UTF8_SEQUENCE_LENGTH(const unsigned char *text, uint32_t available) {
  const unsigned char c = text[0];
  if (c < 0x80) return 1;
  // The lead byte gives the length and the range of the second byte; the
  // others are 0x80-0xBF (well-formed sequences, no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  uint32_t n = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < n || text[1] < low || text[1] > high) return 0;
  for (uint32_t i = 2; i < n; ++i)
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  return n;
}

void TRIM_UTF8_TAIL(const char *from) {
  ModuleState &s = MODULE_STATE;
  const uint32_t length = s.FIELD_LENGTH;
  if (length == 0) return;
  const auto *value = reinterpret_cast<const unsigned char *>(from);
  // A sequence split by the cut starts at most 3 bytes before it, at the
  // last byte there that is not a continuation byte.
  uint32_t start = length - 1;
  while (start > 0 && length - start < 4 && (value[start] & 0xC0) == 0x80)
    --start;
  const uint32_t size =
      UTF8_SEQUENCE_LENGTH(value + start, s.VALUE_LENGTH - start);
  if (size > length - start)
    FILL_SPACES(reinterpret_cast<char *>(s.FIELD_ADDRESS) + start,
                length - start);
}

void ACCEPT_FORM() {
  ModuleState &s = MODULE_STATE;
  if (s.OS_INFO_FETCHED == 0) GET_OS_INFO_ONCE();
  s.PROCESS_MODE = MODE_ACCEPTING;
  if (s.NOTES_ON) CHECK_FIELD_TABLE();
  const bool acquire = s.REQUEST_BUFFER == nullptr;
  if (acquire) READ_REQUEST();
  if (s.NOTES_ON) {
    NOTE_REQUEST(acquire);
    WALK_PAIRS<true>();
  } else {
    WALK_PAIRS<false>();
  }
  s.PROCESS_MODE = MODE_ACCEPTED;
}

}  // namespace cgibind
