// MIME header values, as CONTENT_TYPE and a multipart part's headers hold
// them: a word (a media type, a disposition) and then parameters
// "; name=value", each value a token or a quoted string. The routines read
// TEXT[at, end) only.
#pragma once

#include <cstdint>

namespace cgibind {

inline bool IS_BLANK(char c) {
  return c == ' ' || c == '\t';
}

// The first position from AT on that is not a space or a tab, or END.
inline uint32_t SKIP_BLANKS(const char *text, uint32_t at, uint32_t end) {
  while (at < end && IS_BLANK(text[at])) ++at;
  return at;
}

// The end of the word that starts at AT: the first ";", space or tab, or
// END.
inline uint32_t WORD_END(const char *text, uint32_t at, uint32_t end) {
  while (at < end && text[at] != ';' && !IS_BLANK(text[at])) ++at;
  return at;
}

// How a quoted string is read. CONTENT_TYPE is an HTTP header field: a
// backslash takes the byte after it. A part's Content-Disposition holds
// the name and filename as browsers write them (and the multipart/form-data
// parser of the Fetch standard reads them): a quoted string runs to the
// next '"', a backslash is a byte like any other, and %22, %0D and %0A
// stand for '"', CR and LF, which browsers cannot put there as they are.
enum class Quoting : uint8_t { HTTP, FORM_DATA };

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
                    Quoting quoting, Parameter *p);

// Copies the parameter value at TEXT[at, end) into TARGET, at most CAPACITY
// bytes: a quoted string without its quotes, read as QUOTING says, or a
// token up to ";", a space or a tab, as it is. Returns the length of the
// whole value.
uint32_t COPY_PARAMETER_VALUE(const char *text, uint32_t at, uint32_t end,
                              Quoting quoting, char *target, uint32_t capacity);

}  // namespace cgibind
