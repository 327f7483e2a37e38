// ACCEPT_FORM: the submitted form, then the cookies, into the caller's
// fields.
#include "binding/binding.h"
#include "frame/frame.h"
#include "frame/state.h"
#include "request/request.h"

namespace cgibind {
namespace {

// Moves the pair's value into the occurrence that LOOKUP_FIELD finds for
// its name: left-justified, space-filled, cut at the field's end.
void STORE_PAIR() {
  ModuleState &s = MODULE_STATE;
  LOOKUP_FIELD();
  if (s.FIELD_FOUND == 0) return;
  HOST_MOVE_ALNUM(s.VALUE_BUFFER, s.VALUE_LENGTH,
                  reinterpret_cast<char *>(s.FIELD_ADDRESS), s.FIELD_LENGTH);
  if (s.DBCS_ACTIVE != 0 && s.FIELD_LENGTH < s.VALUE_LENGTH) TRIM_DBCS_TAIL();
}

void FORM_WALK() {
  ModuleState &s = MODULE_STATE;
  s.PAIR_CURSOR = 0;
  while (s.PAIR_CURSOR < s.REQUEST_LENGTH) {
    FORM_PAIR();
    STORE_PAIR();
  }
}

void COOKIE_WALK() {
  ModuleState &s = MODULE_STATE;
  s.PAIR_CURSOR = 0;
  while (s.PAIR_CURSOR < s.COOKIE_LENGTH) {
    COOKIE_PAIR();
    STORE_PAIR();
  }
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

void ACCEPT_FORM() {
  ModuleState &s = MODULE_STATE;
  if (s.OS_INFO_FETCHED == 0) GET_OS_INFO_ONCE();
  s.PROCESS_MODE = MODE_ACCEPTING;
  if (s.REQUEST_BUFFER == nullptr) READ_REQUEST();
  if (s.REQUEST_BUFFER != nullptr && s.VALUE_BUFFER != nullptr) FORM_WALK();
  if (s.VALUE_BUFFER != nullptr) COOKIE_WALK();
  s.PROCESS_MODE = MODE_ACCEPTED;
}

}  // namespace cgibind
