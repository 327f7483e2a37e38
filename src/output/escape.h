// HTML escaping: ESCAPE_TABLE and the escaped copy into OUTPUT_BUFFER
// (escape.cpp).
#pragma once

#include <cstdint>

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

// Copies DATA[0, n) HTML-escaped into OUTPUT_BUFFER from FILL on and returns
// the new fill position. A piece (one byte, a replacement text, or a
// double-byte pair in double-byte mode) is never split: when it does not
// fit, the FILL bytes staged so far are flushed first. A pair's second byte
// is taken from below N only, and never when ESCAPE_TABLE marks it: a lead
// byte without a second byte, or before a marked byte, is written alone.
// The caller flushes the rest. Reads DATA[0, n) only; OUTPUT_BUFFER bytes
// past the returned position may change.
uint32_t ESCAPED_COPY(const unsigned char *data, uint32_t n, uint32_t fill);

}  // namespace cgibind
