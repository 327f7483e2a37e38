// ACCEPT_FORM: the submitted form, then the cookies, into the caller's
// fields.
#include "binding/binding.h"
#include "frame/frame.h"
#include "frame/state.h"
#include "request/request.h"

namespace cgibind {
namespace {

// A cut value in a double-byte or UTF-8 locale: no character is left in
// part at the field's end.
void TRIM_CUT_TAIL() {
  if (MODULE_STATE.DBCS_ACTIVE != 0)
    TRIM_DBCS_TAIL();
  else
    TRIM_UTF8_TAIL();
}

// Moves the pair's value into the occurrence that LOOKUP_FIELD finds for
// its name: left-justified, space-filled, cut at the field's end. Inlined
// into each walk's loop: a call per pair would cost the form walk about 12
// instructions a pair. NOTED: with the notes of a pair dropped or cut.
template <bool NOTED>
[[gnu::always_inline]] inline void STORE_PAIR() {
  ModuleState &s = MODULE_STATE;
  LOOKUP_FIELD();
  if (s.FIELD_FOUND == 0) {
    if constexpr (NOTED) NOTE_PAIR_DROPPED();
    return;
  }
  HOST_MOVE_ALNUM(s.VALUE_BUFFER, s.VALUE_LENGTH,
                  reinterpret_cast<char *>(s.FIELD_ADDRESS), s.FIELD_LENGTH);
  if (s.TRIM_CUTS != 0 && s.FIELD_LENGTH < s.VALUE_LENGTH) TRIM_CUT_TAIL();
  if constexpr (NOTED)
    if (s.FIELD_LENGTH < s.VALUE_LENGTH) NOTE_VALUE_CUT();
}

// A multipart body: each named part's content under its name, unless that
// ends in .filename or .type, and for a file part its file name and type
// beside it.
template <bool NOTED>
void MULTIPART_WALK() {
  ModuleState &s = MODULE_STATE;
  if constexpr (NOTED) s.IN_COOKIE_WALK = 0;
  if (!MULTIPART_START()) return;
  while (MULTIPART_PART()) {
    if (s.PART_NAMED == 0) continue;
    PART_CONTENT_PAIR();
    if (!PART_NAMES_A_FILE_FIELD())
      STORE_PAIR<NOTED>();
    else if constexpr (NOTED)
      NOTE_PART_DROPPED();
    if (s.PART_IS_FILE == 0) continue;
    PART_FILENAME_PAIR();
    STORE_PAIR<NOTED>();
    PART_TYPE_PAIR();
    STORE_PAIR<NOTED>();
  }
}

template <bool NOTED>
void FORM_WALK() {
  ModuleState &s = MODULE_STATE;
  if constexpr (NOTED) s.IN_COOKIE_WALK = 0;
  s.PAIR_CURSOR = 0;
  while (s.PAIR_CURSOR < s.REQUEST_LENGTH) {
    FORM_PAIR();
    STORE_PAIR<NOTED>();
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

// The form (a multipart body's parts, or form text), then the cookies,
// each when its buffers exist. The notes choose the walks once per accept,
// so that a pair costs no test.
template <bool NOTED>
void WALK_PAIRS() {
  ModuleState &s = MODULE_STATE;
  if (s.REQUEST_BUFFER != nullptr && s.VALUE_BUFFER != nullptr) {
    if (s.BOUNDARY_LENGTH != 0)
      MULTIPART_WALK<NOTED>();
    else
      FORM_WALK<NOTED>();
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

void TRIM_UTF8_TAIL() {
  ModuleState &s = MODULE_STATE;
  const uint32_t length = s.FIELD_LENGTH;
  if (length == 0) return;
  const auto *value = reinterpret_cast<const unsigned char *>(s.VALUE_BUFFER);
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
