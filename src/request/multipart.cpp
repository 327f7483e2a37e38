// multipart/form-data: the boundary taken from CONTENT_TYPE, and the parts
// of the body cut into name/value pairs, one part per call.
//
// A delimiter is "--" and the boundary at the start of a line (the body's
// start or after LF), followed by "--" (the close delimiter) or by spaces
// or tabs and a line end. The line end before a delimiter (LF or CRLF)
// belongs to it. A part is complete when a delimiter follows it; its
// headers end at an empty line.
#include <cstring>

#include "frame/frame.h"
#include "frame/state.h"
#include "request/request.h"

namespace cgibind {
namespace {

constexpr uint32_t NONE = UINT32_MAX;

bool IS_BLANK(char c) {
  return c == ' ' || c == '\t';
}

uint32_t SKIP_BLANKS(const char *text, uint32_t at, uint32_t end) {
  while (at < end && IS_BLANK(text[at])) ++at;
  return at;
}

// How a quoted string is read. CONTENT_TYPE is an HTTP header field: a
// backslash takes the byte after it. A part's Content-Disposition holds
// the name and filename as browsers write them (and the multipart/form-data
// parser of the Fetch standard reads them): a quoted string runs to the
// next '"', a backslash is a byte like any other, and %22, %0D and %0A
// stand for '"', CR and LF, which browsers cannot put there as they are.
enum class Quoting : uint8_t { HTTP, FORM_DATA };

// The position after the quoted string that opens at AT, or END when it
// does not close.
uint32_t SKIP_QUOTED(const char *text, uint32_t at, uint32_t end,
                     Quoting quoting) {
  for (++at; at < end; ++at) {
    if (text[at] == '\\' && quoting == Quoting::HTTP)
      ++at;
    else if (text[at] == '"')
      return at + 1;
  }
  return end;
}

// The byte that %22, %0D or %0A at TEXT[at, end) stands for; 0 when none of
// them is there.
char FORM_DATA_ESCAPE(const char *text, uint32_t at, uint32_t end) {
  if (end - at < 3 || text[at] != '%') return 0;
  if (text[at + 1] == '2' && text[at + 2] == '2') return '"';
  if (text[at + 1] != '0') return 0;
  if (text[at + 2] == 'D') return '\r';
  if (text[at + 2] == 'A') return '\n';
  return 0;
}

// A header parameter: NAME=VALUE after a ";".
struct Parameter {
  uint32_t NAME_AT;
  uint32_t NAME_LENGTH;
  uint32_t VALUE_AT;
};

// The next parameter of the header value TEXT[*at, end): past the next ";"
// that is not inside a quoted string. *AT moves to its value. False when
// there is no ";" left.
bool NEXT_PARAMETER(const char *text, uint32_t *at, uint32_t end,
                    Quoting quoting, Parameter *p) {
  uint32_t i = *at;
  while (i < end && text[i] != ';')
    i = text[i] == '"' ? SKIP_QUOTED(text, i, end, quoting) : i + 1;
  if (i >= end) return false;
  i = SKIP_BLANKS(text, i + 1, end);
  p->NAME_AT = i;
  while (i < end && text[i] != '=' && text[i] != ';' && !IS_BLANK(text[i])) ++i;
  p->NAME_LENGTH = i - p->NAME_AT;
  i = SKIP_BLANKS(text, i, end);
  if (i < end && text[i] == '=') i = SKIP_BLANKS(text, i + 1, end);
  p->VALUE_AT = i;
  *at = i;
  return true;
}

// Copies the parameter value at TEXT[at, end) into TARGET, at most CAPACITY
// bytes: a quoted string without its quotes, read as QUOTING says, or a
// token up to ";", a space or a tab, as it is. Returns the length of the
// whole value.
uint32_t COPY_PARAMETER_VALUE(const char *text, uint32_t at, uint32_t end,
                              Quoting quoting, char *target,
                              uint32_t capacity) {
  uint32_t n = 0;
  const auto put = [&](char c) {
    if (n < capacity) target[n] = c;
    ++n;
  };
  if (at < end && text[at] == '"') {
    for (uint32_t i = at + 1; i < end && text[i] != '"'; ++i) {
      if (quoting == Quoting::HTTP) {
        if (text[i] == '\\' && i + 1 < end) ++i;
        put(text[i]);
        continue;
      }
      const char escaped = FORM_DATA_ESCAPE(text, i, end);
      put(escaped != 0 ? escaped : text[i]);
      if (escaped != 0) i += 2;
    }
    return n;
  }
  for (uint32_t i = at; i < end && text[i] != ';' && !IS_BLANK(text[i]); ++i)
    put(text[i]);
  return n;
}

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
  uint32_t type_end = value_at;
  while (type_end < value_end && text[type_end] != ';' &&
         !IS_BLANK(text[type_end]))
    ++type_end;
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

void TAKE_BOUNDARY() {
  ModuleState &s = MODULE_STATE;
  s.BOUNDARY_LENGTH = 0;
  CLEAR_NAME_BUFFER();
  if (!FETCH_ENV("CONTENT_TYPE", s.NAME_BUFFER, BUFFER_SIZE, &s.NAME_USED))
    return;
  const char *text = s.NAME_BUFFER;
  const uint32_t end = s.NAME_USED;
  const uint32_t type_at = SKIP_BLANKS(text, 0, end);
  uint32_t type_end = type_at;
  while (type_end < end && text[type_end] != ';' && !IS_BLANK(text[type_end]))
    ++type_end;
  if (!IS_WORD(text + type_at, type_end - type_at, "multipart/form-data"))
    return;
  Parameter p;
  uint32_t cursor = type_end;
  while (NEXT_PARAMETER(text, &cursor, end, Quoting::HTTP, &p)) {
    if (!IS_WORD(text + p.NAME_AT, p.NAME_LENGTH, "boundary")) continue;
    char *target = s.BOUNDARY + 2;
    const uint32_t n = COPY_PARAMETER_VALUE(
        text, p.VALUE_AT, end, Quoting::HTTP, target, MAX_BOUNDARY_LENGTH);
    if (n == 0 || n > MAX_BOUNDARY_LENGTH) return;
    s.BOUNDARY[0] = '-';
    s.BOUNDARY[1] = '-';
    s.BOUNDARY_LENGTH = n + 2;
    return;
  }
}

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
