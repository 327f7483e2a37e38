// Browser output: the response header, OUTPUT_BUFFER and its flush, the
// console preparation, ESCAPE_TABLE and CBL_WRITE_BROWSER.
#pragma once

#include <cstdint>

#include "frame/state.h"

namespace cgibind {

// One ESCAPE_TABLE entry: whether the character is replaced on output, and
// by which text.
struct EscapeEntry {
  uint8_t FLAG;    // 1: replaced by TEXT
  char TEXT[10];   // replacement, space-padded
  uint8_t LENGTH;  // characters of TEXT written
};

struct EscapeTable {
  EscapeEntry ENTRY[256];
};

constexpr EscapeTable MAKE_ESCAPE_TABLE() {
  EscapeTable table{};
  struct Escape {
    unsigned char CHARACTER;
    char TEXT[7];
  };
  constexpr Escape ESCAPES[] = {
      {'"', "&quot;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};
  for (EscapeEntry &e : table.ENTRY)
    for (char &c : e.TEXT) c = ' ';
  for (const Escape &x : ESCAPES) {
    EscapeEntry &e = table.ENTRY[x.CHARACTER];
    e.FLAG = 1;
    while (x.TEXT[e.LENGTH] != 0) {
      e.TEXT[e.LENGTH] = x.TEXT[e.LENGTH];
      ++e.LENGTH;
    }
  }
  return table;
}

// The four HTML escapes: " & < >. Constant.
inline constexpr EscapeTable ESCAPE_TABLE = MAKE_ESCAPE_TABLE();

// True when ESCAPE_TABLE replaces C. Only the flag value 1 marks it.
inline bool IS_ESCAPED(unsigned char c) {
  return ESCAPE_TABLE.ENTRY[c].FLAG == 1;
}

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

// Copies DATA[0, n) HTML-escaped into OUTPUT_BUFFER from FILL on and returns
// the new fill position. A piece (one byte, a replacement text, or a
// double-byte pair in double-byte mode) is never split: when it does not
// fit, the FILL bytes staged so far are flushed first. A pair's second byte
// is taken from below N only, and never when ESCAPE_TABLE marks it: a lead
// byte without a second byte, or before a marked byte, is written alone.
// The caller flushes the rest. Reads DATA[0, n) only; OUTPUT_BUFFER bytes
// past the returned position may change.
uint32_t ESCAPED_COPY(const unsigned char *data, uint32_t n, uint32_t fill);

// The routine behind CBL_WRITE_BROWSER: mode decoding, the header, trimming
// and the plain or escaped copy of the call's data.
void WRITE_BROWSER_DATA();

}  // namespace cgibind
