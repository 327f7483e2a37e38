// The entry points. Every call runs the same sequence: the host's state
// initialisation when it asks for it, the host registration, the binding of
// the arguments into CALL_FRAME, INIT_ONCE (not for the cancel entry), the
// entry's routine, and the common exit, which returns RETURN_CODE. The
// cgibind_* entries with a result of their own return it instead and leave
// RETURN_CODE alone.
#include "binding/binding.h"
#include "binding/name_index.h"
#include "cgibind.h"
#include "frame/frame.h"
#include "frame/notes.h"
#include "frame/state.h"
#include "output/output.h"
#include "template/template.h"

namespace cgibind {
namespace {

constexpr ParamList NO_PARAMS{0, 0};
constexpr ParamList ONE_BY_REFERENCE{1, 0};
constexpr ParamList DISPLAY_PARAMS{3, 0x04};     // third by value
constexpr ParamList WRITE_PARAMS{3, 0x06};       // second and third by value
constexpr ParamList HEADER_PARAMS{2, 0x02};      // second by value
constexpr ParamList URL_ENCODE_PARAMS{4, 0x0A};  // second and fourth by value

void BEGIN_CALL(const ParamList &params) {
  if (HOST_STATE_MARKED()) INITIALISE_STATE();
  FORGET_NAME_INDEX();  // the table is read afresh in every call
  HOST_REGISTER_CALL(params);
}

int32_t COMMON_EXIT() {
  if (MODULE_STATE.NOTES_ON) END_NOTES();
  const int32_t result = MODULE_STATE.RETURN_CODE;
  HOST_DEREGISTER_CALL();
  return result;
}

// The exit of an entry whose result is its routine's, not RETURN_CODE.
int32_t OWN_RESULT_EXIT(int32_t result) {
  HOST_DEREGISTER_CALL();
  return result;
}

}  // namespace
}  // namespace cgibind

using namespace cgibind;

extern "C" {

int32_t TAVRIN(void) {
  BEGIN_CALL(NO_PARAMS);
  INIT_ONCE();
  return COMMON_EXIT();
}

int32_t PC_ISAPI_GET_EXT_BLOCK(void *block) {
  BEGIN_CALL(ONE_BY_REFERENCE);
  CALL_FRAME.FIRST_ARGUMENT = block;
  INIT_ONCE();
  MODULE_STATE.RETURN_CODE = 1;  // CGI only: no extension control block
  return COMMON_EXIT();
}

int32_t CBL_ACCEPT_EXTERNAL(void *field_table) {
  BEGIN_CALL(ONE_BY_REFERENCE);
  CALL_FRAME.FIRST_ARGUMENT = field_table;
  INIT_ONCE();
  ACCEPT_FORM();
  return COMMON_EXIT();
}

int32_t CBL_DISPLAY_EXTERNAL(void *field_table, const char *name,
                             int32_t name_length) {
  BEGIN_CALL(DISPLAY_PARAMS);
  CALL_FRAME.FIRST_ARGUMENT = field_table;
  CALL_FRAME.TEMPLATE_NAME = name;
  CALL_FRAME.TEMPLATE_NAME_LENGTH = name_length;
  INIT_ONCE();
  DISPLAY_TEMPLATE();
  return COMMON_EXIT();
}

int32_t CBL_WRITE_BROWSER(const char *data, uint32_t length, int32_t mode) {
  BEGIN_CALL(WRITE_PARAMS);
  CALL_FRAME.FIRST_ARGUMENT = data;
  CALL_FRAME.WRITE_LENGTH = length;
  CALL_FRAME.WRITE_MODE = mode;
  INIT_ONCE();
  WRITE_BROWSER_DATA();
  return COMMON_EXIT();
}

int32_t cgibind_cancel(void) {
  BEGIN_CALL(NO_PARAMS);
  CLOSE_TEMPLATE_IF_SET_UP();
  return COMMON_EXIT();
}

int32_t cgibind_header(const char *line, uint32_t length) {
  BEGIN_CALL(HEADER_PARAMS);
  CALL_FRAME.FIRST_ARGUMENT = line;
  CALL_FRAME.TEXT_LENGTH = length;
  INIT_ONCE();
  return OWN_RESULT_EXIT(TAKE_HEADER_LINE());
}

int32_t cgibind_url_encode(const char *source, uint32_t source_length,
                           char *target, uint32_t target_length) {
  BEGIN_CALL(URL_ENCODE_PARAMS);
  CALL_FRAME.FIRST_ARGUMENT = source;
  CALL_FRAME.TEXT_LENGTH = source_length;
  CALL_FRAME.TARGET = target;
  CALL_FRAME.TARGET_LENGTH = target_length;
  INIT_ONCE();
  return OWN_RESULT_EXIT(URL_ENCODE());
}

int32_t cgibind_json_write(void *field_table) {
  BEGIN_CALL(ONE_BY_REFERENCE);
  CALL_FRAME.FIRST_ARGUMENT = field_table;
  INIT_ONCE();
  const int32_t result = WRITE_JSON_TABLE();
  if (MODULE_STATE.NOTES_ON) END_NOTES();
  return OWN_RESULT_EXIT(result);
}

// The next request finds the library as a fresh process does, RETURN_CODE
// 0 included.
int32_t cgibind_next_request(void) {
  BEGIN_CALL(NO_PARAMS);
  return OWN_RESULT_EXIT(NEXT_REQUEST());
}

}  // extern "C"
