// One-time set-up (INIT_ONCE, GET_OS_INFO_ONCE) and the double-byte lead
// test that the rooms share.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs once a
// call, its work once a process.
#include "frame/frame.h"
#include "frame/notes.h"
#include "frame/state.h"

namespace cgibind {

namespace {

// The fields whose fixed value is not zero bytes: the record starts as
// zeros and nothing reads these before INIT_ONCE.
void SET_FIXED_VALUES() {
  ModuleState &s = MODULE_STATE;
  TEMPLATE_FILE_SET_UP(&s.TEMPLATE_FILE, s.TEMPLATE_NAME, s.TEMPLATE_RECORD);
  s.ACCESS_MODE = 1;  // read
  s.DEVICE = 2;
  s.DENY_MODE = 3;
  FILL_SPACES(s.STATUS_DISPLAY, sizeof s.STATUS_DISPLAY);
}

}  // namespace

void INIT_ONCE() {
  ModuleState &s = MODULE_STATE;
  if (s.INIT_DONE == INIT_DONE_MARK) return;
  SET_FIXED_VALUES();
  READ_DEBUG_SWITCH();
  s.INIT_DONE = INIT_DONE_MARK;
}

void GET_OS_INFO_ONCE() {
  ModuleState &s = MODULE_STATE;
  s.OS_INFO_FETCHED = 1;
  // The block as it starts: function 0, its length 18 (big-endian), then
  // spaces. It is asked for once per initialisation of the state.
  s.OS_INFO_BLOCK[0] = 0x00;
  s.OS_INFO_BLOCK[1] = OS_INFO_SIZE;
  FILL_SPACES(reinterpret_cast<char *>(s.OS_INFO_BLOCK) + 2, OS_INFO_SIZE - 2);
  s.RETURN_CODE = CBL_GET_OS_INFO(s.OS_INFO_BLOCK);
  // Byte 7, bit 0: the host uses a double-byte character set.
  s.DBCS_ACTIVE = s.OS_INFO_BLOCK[7] & 0x01;
  s.UTF8_ACTIVE = HOST_UTF8_LOCALE() ? 1 : 0;
  s.TRIM_CUTS = s.DBCS_ACTIVE | s.UTF8_ACTIVE;
  s.WIDE_VECTORS = HOST_WIDE_VECTORS() ? 1 : 0;
  // Capability word (bytes 14-17, big-endian), bit of value 8: the console
  // needs no preparation. No other bit is looked at.
  if (s.OS_INFO_BLOCK[17] & 0x08) s.SKIP_CONSOLE_PREP = 1;
}

bool IS_LEAD_BYTE(const unsigned char *c) {
  ModuleState &s = MODULE_STATE;
  s.LEAD_TEST_CODE = DBCS_LEAD_FUNCTION;
  IS_DBCS_LEAD(&s.LEAD_TEST_CODE, &s.LEAD_TEST_CODE, c);
  return s.LEAD_TEST_CODE == DBCS_LEAD_RESULT;
}

}  // namespace cgibind
