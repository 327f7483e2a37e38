// The parameters of a MIME header value.
//
// Compiled for size (CGIBIND_SIZE_FILES in CMakeLists.txt): it runs once a
// process and once a part of an upload.
#include "request/header_value.h"

namespace cgibind {
namespace {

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

}  // namespace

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

}  // namespace cgibind
