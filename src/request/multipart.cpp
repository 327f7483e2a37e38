// multipart/form-data: the parts of the body cut into name/value pairs, one
// part per call, with the delimiter that TAKE_CONTENT_TYPE took.
//
// A delimiter is "--" and the boundary at the start of a line (the body's
// start or after LF), followed by "--" (the close delimiter) or by spaces
// or tabs and a line end. The line end before a delimiter (LF or CRLF)
// belongs to it. A part is complete when a delimiter follows it; its
// headers end at an empty line.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): uploads are read
// once a process; their bytes are copied by the C library.
#include <cstring>

#include "frame/state.h"
#include "request/header_value.h"
#include "request/request.h"

namespace cgibind {
namespace {

constexpr uint32_t NONE = UINT32_MAX;

// Whether the boundary's delimiter starts at line start AT of the body.
bool IS_DELIMITER(uint32_t at) {
  const ModuleState &s = MODULE_STATE;
  const char *body = s.REQUEST_BUFFER;
  const uint32_t length = s.REQUEST_LENGTH;
  if (length - at < s.BOUNDARY_LENGTH ||
      std::memcmp(body + at, s.BOUNDARY, s.BOUNDARY_LENGTH) != 0)
    return false;
  uint32_t i = at + s.BOUNDARY_LENGTH;
  if (length - i >= 2 && body[i] == '-' && body[i + 1] == '-') return true;
  i = SKIP_BLANKS(body, i, length);
  if (i < length && body[i] == '\r') ++i;
  return i < length && body[i] == '\n';
}

// The first delimiter at a line start from line start AT on, or NONE.
uint32_t FIND_DELIMITER(uint32_t at) {
  const ModuleState &s = MODULE_STATE;
  const char *body = s.REQUEST_BUFFER;
  while (at < s.REQUEST_LENGTH) {
    if (IS_DELIMITER(at)) return at;
    const void *lf = std::memchr(body + at, '\n', s.REQUEST_LENGTH - at);
    if (lf == nullptr) break;
    at = static_cast<uint32_t>(static_cast<const char *>(lf) - body) + 1;
  }
  return NONE;
}

// One header line, TEXT[at, end) without its line end: Content-Disposition
// (the first one) and Content-Type are taken, others are skipped.
void TAKE_PART_HEADER(uint32_t at, uint32_t end) {
  ModuleState &s = MODULE_STATE;
  const char *text = s.REQUEST_BUFFER;
  const void *colon = std::memchr(text + at, ':', end - at);
  if (colon == nullptr) return;
  const uint32_t name_end =
      static_cast<uint32_t>(static_cast<const char *>(colon) - text);
  uint32_t name_length = name_end - at;
  while (name_length > 0 && IS_BLANK(text[at + name_length - 1])) --name_length;
  uint32_t value_at = SKIP_BLANKS(text, name_end + 1, end);
  uint32_t value_end = end;
  while (value_end > value_at && IS_BLANK(text[value_end - 1])) --value_end;

  if (IS_WORD(text + at, name_length, "content-type")) {
    s.PART_TYPE_AT = value_at;
    s.PART_TYPE_LENGTH = value_end - value_at;
    return;
  }
  if (!IS_WORD(text + at, name_length, "content-disposition") ||
      s.PART_DISPOSITION_SEEN != 0)
    return;
  s.PART_DISPOSITION_SEEN = 1;
  s.PART_HEADER_END = value_end;
  // The disposition type, then its parameters.
  const uint32_t type_end = WORD_END(text, value_at, value_end);
  if (!IS_WORD(text + value_at, type_end - value_at, "form-data")) return;
  Parameter p;
  uint32_t cursor = type_end;
  while (NEXT_PARAMETER(text, &cursor, value_end, Quoting::FORM_DATA, &p)) {
    if (IS_WORD(text + p.NAME_AT, p.NAME_LENGTH, "name") &&
        s.PART_NAME_AT == NONE) {
      s.PART_NAME_AT = p.VALUE_AT;
    } else if (IS_WORD(text + p.NAME_AT, p.NAME_LENGTH, "filename") &&
               s.PART_FILENAME_AT == NONE) {
      s.PART_FILENAME_AT = p.VALUE_AT;
    }
  }
}

// The headers of the part that starts at AT and whose delimiter is at
// NEXT: each line up to the empty one. Returns where the content starts,
// or NONE when no empty line comes before NEXT.
uint32_t TAKE_PART_HEADERS(uint32_t at, uint32_t next) {
  const char *text = MODULE_STATE.REQUEST_BUFFER;
  while (at < next) {
    const void *lf = std::memchr(text + at, '\n', next - at);
    if (lf == nullptr) return NONE;
    const uint32_t lf_at =
        static_cast<uint32_t>(static_cast<const char *>(lf) - text);
    const uint32_t end =
        lf_at > at && text[lf_at - 1] == '\r' ? lf_at - 1 : lf_at;
    if (end == at) return lf_at + 1;
    TAKE_PART_HEADER(at, end);
    at = lf_at + 1;
  }
  return NONE;
}

// NAME_BUFFER takes the part's name followed by SUFFIX, cut at 4096 bytes;
// NAME_USED its length.
void PART_NAME(const char *suffix) {
  ModuleState &s = MODULE_STATE;
  const uint32_t name =
      COPY_PARAMETER_VALUE(s.REQUEST_BUFFER, s.PART_NAME_AT, s.PART_HEADER_END,
                           Quoting::FORM_DATA, s.NAME_BUFFER, BUFFER_SIZE);
  uint32_t length = name < BUFFER_SIZE ? name : BUFFER_SIZE;
  for (const char *c = suffix; *c != 0 && length < BUFFER_SIZE; ++c)
    s.NAME_BUFFER[length++] = *c;
  s.NAME_USED = length;
}

void PART_VALUE(uint32_t at, uint32_t length) {
  ModuleState &s = MODULE_STATE;
  if (length > 0) std::memcpy(s.VALUE_BUFFER, s.REQUEST_BUFFER + at, length);
  s.VALUE_LENGTH = length;
}

}  // namespace

bool MULTIPART_START() {
  ModuleState &s = MODULE_STATE;
  const uint32_t first = FIND_DELIMITER(0);
  if (first == NONE) return false;
  s.PAIR_CURSOR = first + s.BOUNDARY_LENGTH;
  return true;
}

bool MULTIPART_PART() {
  ModuleState &s = MODULE_STATE;
  const char *body = s.REQUEST_BUFFER;
  const uint32_t length = s.REQUEST_LENGTH;
  uint32_t at = s.PAIR_CURSOR;
  // The close delimiter ends the body.
  if (length - at >= 2 && body[at] == '-' && body[at + 1] == '-') return false;
  const void *lf = std::memchr(body + at, '\n', length - at);
  if (lf == nullptr) return false;
  at = static_cast<uint32_t>(static_cast<const char *>(lf) - body) + 1;
  const uint32_t next = FIND_DELIMITER(at);
  if (next == NONE) return false;  // no delimiter ends this part
  s.PAIR_CURSOR = next + s.BOUNDARY_LENGTH;

  s.PART_DISPOSITION_SEEN = 0;
  s.PART_NAME_AT = NONE;
  s.PART_FILENAME_AT = NONE;
  s.PART_TYPE_AT = 0;
  s.PART_TYPE_LENGTH = 0;
  const uint32_t content_at = TAKE_PART_HEADERS(at, next);
  s.PART_NAMED = content_at != NONE && s.PART_NAME_AT != NONE;
  s.PART_IS_FILE = s.PART_NAMED != 0 && s.PART_FILENAME_AT != NONE;
  if (s.PART_NAMED == 0) return true;
  // The line end before the delimiter is the delimiter's.
  uint32_t content_end = next;
  if (content_end > content_at) --content_end;
  if (content_end > content_at && body[content_end - 1] == '\r') --content_end;
  s.PART_CONTENT_AT = content_at;
  s.PART_CONTENT_LENGTH = content_end - content_at;
  return true;
}

void PART_CONTENT_PAIR() {
  ModuleState &s = MODULE_STATE;
  PART_NAME("");
  PART_VALUE(s.PART_CONTENT_AT, s.PART_CONTENT_LENGTH);
}

bool PART_NAMES_A_FILE_FIELD() {
  const ModuleState &s = MODULE_STATE;
  const uint32_t n = TRIMMED_LENGTH(s.NAME_BUFFER, s.NAME_USED);
  const auto ends_in = [&](const char *suffix, uint32_t length) {
    return n >= length &&
           std::memcmp(s.NAME_BUFFER + n - length, suffix, length) == 0;
  };
  return ends_in(".filename", 9) || ends_in(".type", 5);
}

void PART_FILENAME_PAIR() {
  ModuleState &s = MODULE_STATE;
  PART_NAME(".filename");
  const uint32_t n = COPY_PARAMETER_VALUE(s.REQUEST_BUFFER, s.PART_FILENAME_AT,
                                          s.PART_HEADER_END, Quoting::FORM_DATA,
                                          s.VALUE_BUFFER, s.VALUE_BUFFER_SIZE);
  s.VALUE_LENGTH = n < s.VALUE_BUFFER_SIZE ? n : s.VALUE_BUFFER_SIZE;
}

void PART_TYPE_PAIR() {
  ModuleState &s = MODULE_STATE;
  PART_NAME(".type");
  PART_VALUE(s.PART_TYPE_AT, s.PART_TYPE_LENGTH);
}

}  // namespace cgibind
