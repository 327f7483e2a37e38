// Browser output: the response header (header.cpp), OUTPUT_BUFFER and its
// flush and the console preparation (console.cpp), the HTML escapes
// (escape.h, escape.cpp), the value formatter, CBL_WRITE_BROWSER
// (write.cpp) and the URL encoder (url_encode.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "frame/state.h"
#include "output/escape.h"

namespace cgibind {

// Writes the response header and sets HEADER_SENT: the lines taken by
// TAKE_HEADER_LINE (one console write, when there are any), then
// "Content-type: text/html\n" unless a taken line is a Content-Type line,
// then "\n". With no line taken: exactly two writes, of 24 bytes and 1.
// Callers test HEADER_SENT first. Prepares the console first while
// PROCESS_MODE is 0.
void SEND_HEADER();

// SEND_HEADER for a JSON response: "Content-Type: application/json;
// charset=utf-8\n" in place of "Content-type: text/html\n" (a taken
// Content-Type line still stands in its place).
void SEND_JSON_HEADER();

// The routine behind cgibind_json_write: the header when it has not gone
// out, then the table of FIRST_ARGUMENT as one compact JSON object and a
// line feed (output/json_write.cpp). Returns 0; 1, with nothing written
// after the header, for a table that TABLE_CAN_BE_WALKED refuses. Leaves
// RETURN_CODE alone.
int32_t WRITE_JSON_TABLE();

// The routine behind cgibind_header: takes the line FIRST_ARGUMENT,
// TEXT_LENGTH bytes without their trailing spaces, for the header. Returns
// HEADER_TAKEN; HEADER_ALREADY_SENT once the header has gone out;
// HEADER_NOT_A_LINE for a line that is empty, has no field name (HTTP
// token characters before a colon), or holds a byte below 0x20 other than
// tab, or 0x7F; HEADER_NO_ROOM when it does not fit in what is left of
// HEADER_ROOM or HEADER_LINES_MAX. Only a line taken changes the state.
// Reads nothing past the line; never touches RETURN_CODE.
int32_t TAKE_HEADER_LINE();

// The routine behind cgibind_url_encode: percent-encodes FIRST_ARGUMENT
// (TEXT_LENGTH bytes without their trailing spaces) into TARGET when the
// encoding fits in TARGET_LENGTH bytes, filled with spaces after it; else
// leaves TARGET untouched. Returns the encoding's length, at most
// INT32_MAX. The target may be the source itself. Touches no state.
int32_t URL_ENCODE();

// The URL encoder's core: SOURCE[0, length) percent-encoded (the unreserved
// bytes A-Z a-z 0-9 - . _ ~ as they are, every other byte "%" and two
// upper-case hexadecimal digits) into OUT when the encoding fits in ROOM
// bytes; else OUT is untouched. Returns the encoding's length. OUT may be
// SOURCE itself: the encoding is written from its end back. Writes nothing
// past the encoding.
uint64_t URL_ENCODE_INTO(const unsigned char *source, uint32_t length,
                         char *out, uint32_t room);

// The routine behind cgibind_random_token: TARGET_LENGTH characters of
// A-Z a-z 0-9 - _ into TARGET, each from 6 random bits of the host's
// source. TOKEN_MADE; TOKEN_NOT_HAD when no random bytes could be had, and
// then TARGET is all spaces. Touches no state.
inline constexpr int32_t TOKEN_MADE = 0;
inline constexpr int32_t TOKEN_NOT_HAD = 1;
int32_t RANDOM_TOKEN();

// Writes the first OUTPUT_LENGTH bytes of OUTPUT_BUFFER to standard output;
// changes neither. Nothing is written when OUTPUT_LENGTH is 0.
void FLUSH_OUTPUT();

// Writes the FILL bytes staged at the start of OUTPUT_BUFFER (OUTPUT_LENGTH
// becomes FILL) and empties the stage: FILL becomes 0.
inline void FLUSH_STAGED(uint32_t &fill) {
  MODULE_STATE.OUTPUT_LENGTH = fill;
  FLUSH_OUTPUT();
  fill = 0;
}

// Asks the host to prepare the console (function 18, parameter 1) unless
// SKIP_CONSOLE_PREP is 1.
void PREPARE_CONSOLE();

// ---------------------------------------------------------------------------
// The value formatter: one value staged in OUTPUT_BUFFER as its format
// flags say. CBL_WRITE_BROWSER's modes 0 to 3 are these bits; a marker's
// option word sets them ("s" FORMAT_TRIM, "e" FORMAT_ESCAPE, "se" and "es"
// both). A new format is one flag here and one branch in STAGE_VALUE.

inline constexpr uint8_t FORMAT_TRIM = 0x01;    // without trailing spaces
inline constexpr uint8_t FORMAT_ESCAPE = 0x02;  // HTML-escaped (ESCAPED_COPY)

// VALUE[0, n) unchanged into OUTPUT_BUFFER from FILL on, in pieces:
// whenever the buffer fills and some of the value remains, the buffer is
// written and filling starts again. Returns the new fill.
[[gnu::always_inline]] inline uint32_t STAGE_PLAIN(const unsigned char *value,
                                                   uint32_t n, uint32_t fill) {
  char *const out = MODULE_STATE.OUTPUT_BUFFER;
  if (n > 0 && n <= 64 && n <= BUFFER_SIZE - fill) {
    COPY_SHORT(out + fill, value, n);
    return fill + n;
  }
  for (;;) {
    const uint32_t room = BUFFER_SIZE - fill;
    const uint32_t piece = n < room ? n : room;
    if (piece > 0) std::memcpy(out + fill, value, piece);
    fill += piece;
    value += piece;
    n -= piece;
    if (n == 0) return fill;
    FLUSH_STAGED(fill);
  }
}

// VALUE[0, length) staged from FILL on as FORMAT says: without its trailing
// spaces (FORMAT_TRIM), then HTML-escaped (FORMAT_ESCAPE) or unchanged.
// Returns the new fill; the caller flushes the rest. The trimmed value
// bounds the double-byte pairs: a lead byte left last goes out alone, never
// with a removed space. Inline: the merge stages a value for every marker.
[[gnu::always_inline]] inline uint32_t STAGE_VALUE(const unsigned char *value,
                                                   uint32_t length,
                                                   uint8_t format,
                                                   uint32_t fill) {
  if ((format & FORMAT_TRIM) != 0)
    length = TRIMMED_LENGTH(reinterpret_cast<const char *>(value), length);
  if ((format & FORMAT_ESCAPE) != 0) return ESCAPED_COPY(value, length, fill);
  return STAGE_PLAIN(value, length, fill);
}

// The routine behind CBL_WRITE_BROWSER: the mode decoded into WRITE_FORMAT,
// the header, and the call's data staged as WRITE_FORMAT says.
void WRITE_BROWSER_DATA();

}  // namespace cgibind
