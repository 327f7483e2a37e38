// TAKE_CONTENT_TYPE: the body's kind, decided once from CONTENT_TYPE.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs once a
// process.
#include "frame/state.h"
#include "request/header_value.h"
#include "request/json.h"
#include "request/request.h"

namespace cgibind {
namespace {

// A multipart/form-data body's delimiter from the parameters of its media
// type, TEXT[at, end): BOUNDARY takes "--" and the first boundary
// parameter's value, BOUNDARY_LENGTH its length. False when there is no
// such parameter or its value is empty or longer than 70 bytes.
bool TAKE_BOUNDARY(const char *text, uint32_t at, uint32_t end) {
  ModuleState &s = MODULE_STATE;
  Parameter p;
  while (NEXT_PARAMETER(text, &at, end, Quoting::HTTP, &p)) {
    if (!IS_WORD(text + p.NAME_AT, p.NAME_LENGTH, "boundary")) continue;
    const uint32_t n =
        COPY_PARAMETER_VALUE(text, p.VALUE_AT, end, Quoting::HTTP,
                             s.BOUNDARY + 2, MAX_BOUNDARY_LENGTH);
    if (n == 0 || n > MAX_BOUNDARY_LENGTH) return false;
    s.BOUNDARY[0] = '-';
    s.BOUNDARY[1] = '-';
    s.BOUNDARY_LENGTH = n + 2;
    return true;
  }
  return false;
}

// A JSON body's charset parameter: one that is not UTF-8 (in any letter
// case) refuses the body before it is read (JSON_VERDICT).
void TAKE_JSON_CHARSET(const char *text, uint32_t at, uint32_t end) {
  ModuleState &s = MODULE_STATE;
  Parameter p;
  while (NEXT_PARAMETER(text, &at, end, Quoting::HTTP, &p)) {
    if (!IS_WORD(text + p.NAME_AT, p.NAME_LENGTH, "charset")) continue;
    char charset[8];
    const uint32_t n = COPY_PARAMETER_VALUE(
        text, p.VALUE_AT, end, Quoting::HTTP, charset, sizeof charset);
    if (n <= sizeof charset && IS_WORD(charset, n, "utf-8")) continue;
    s.JSON_VERDICT = JSON_REFUSED;
    s.JSON_REASON = JSON_CHARSET_NOT_UTF8;
    s.JSON_ERROR_AT = 0;
    return;
  }
}

}  // namespace

// The value is read where the environment holds it, its first 4096 bytes
// as every value the library fetches. The media type and the parameter
// names match in any letter case.
void TAKE_CONTENT_TYPE() {
  ModuleState &s = MODULE_STATE;
  s.BODY_KIND = BODY_FORM_TEXT;
  s.BOUNDARY_LENGTH = 0;
  s.JSON_VERDICT = JSON_UNCHECKED;
  const char *text;
  uint32_t length;
  if (!HOST_ENV_VALUE("CONTENT_TYPE", &text, &length)) return;
  const uint32_t end = length < BUFFER_SIZE ? length : BUFFER_SIZE;
  const uint32_t type_at = SKIP_BLANKS(text, 0, end);
  const uint32_t type_end = WORD_END(text, type_at, end);
  const char *type = text + type_at;
  const uint32_t type_length = type_end - type_at;
  // One test a kind; a body of any other type is form text.
  if (IS_WORD(type, type_length, "multipart/form-data")) {
    if (TAKE_BOUNDARY(text, type_end, end)) s.BODY_KIND = BODY_MULTIPART;
  } else if (IS_JSON_MEDIA_TYPE(type, type_length)) {
    s.BODY_KIND = BODY_JSON;
    TAKE_JSON_CHARSET(text, type_end, end);
  }
}

}  // namespace cgibind
