// The entry points. Every call runs the same sequence: the host's state
// initialisation when it asks for it, the host registration, the binding of
// the arguments into CALL_FRAME, INIT_ONCE (not for the cancel entry), the
// entry's routine, and the common exit, which returns RETURN_CODE. The
// cgibind_* entries with a result of their own return it instead and leave
// RETURN_CODE alone.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): each entry runs
// once a call.
#include "binding/binding.h"
#include "binding/name_index.h"
#include "cgibind.h"
#include "entry/entry.h"
#include "frame/frame.h"
#include "frame/notes.h"
#include "frame/state.h"
#include "output/output.h"
#include "request/request.h"
#include "template/template.h"

namespace cgibind {
namespace {

constexpr ParamList NO_PARAMS{0, 0};
constexpr ParamList ONE_BY_REFERENCE{1, 0};
constexpr ParamList DISPLAY_PARAMS{3, 0x04};       // third by value
constexpr ParamList WRITE_PARAMS{3, 0x06};         // second and third by value
constexpr ParamList HEADER_PARAMS{2, 0x02};        // second by value
constexpr ParamList URL_ENCODE_PARAMS{4, 0x0A};    // second and fourth by value
constexpr ParamList TOKEN_PARAMS{2, 0x02};         // second by value
constexpr ParamList VALUE_LENGTH_PARAMS{3, 0x06};  // second and third by value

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

// The outcomes, RETURN_CODE left alone.
int32_t cgibind_body_status(void) {
  BEGIN_CALL(NO_PARAMS);
  INIT_ONCE();
  return OWN_RESULT_EXIT(BODY_STATUS());
}

int32_t cgibind_display_status(void) {
  BEGIN_CALL(NO_PARAMS);
  INIT_ONCE();
  const uint8_t outcome = MODULE_STATE.DISPLAY_OUTCOME;
  return OWN_RESULT_EXIT(outcome == 0 ? DISPLAY_NONE : outcome - 1);
}

int32_t cgibind_value_length(const char *name, uint32_t name_length,
                             uint32_t occurrence) {
  BEGIN_CALL(VALUE_LENGTH_PARAMS);
  CALL_FRAME.FIRST_ARGUMENT = name;
  CALL_FRAME.TEXT_LENGTH = name_length;
  CALL_FRAME.OCCURRENCE = occurrence;
  INIT_ONCE();
  return OWN_RESULT_EXIT(VALUE_LENGTH_OF());
}

int32_t cgibind_template_check(const char *name, int32_t name_length) {
  BEGIN_CALL(HEADER_PARAMS);  // the second by value
  CALL_FRAME.TEMPLATE_NAME = name;
  CALL_FRAME.TEMPLATE_NAME_LENGTH = name_length;
  INIT_ONCE();
  return OWN_RESULT_EXIT(CHECK_TEMPLATE());
}

int32_t cgibind_random_token(char *target, uint32_t length) {
  BEGIN_CALL(TOKEN_PARAMS);
  CALL_FRAME.TARGET = target;
  CALL_FRAME.TARGET_LENGTH = length;
  INIT_ONCE();
  return OWN_RESULT_EXIT(RANDOM_TOKEN());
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
