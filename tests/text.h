// Small text builders shared by the unit, host and process tests.
#pragma once

#include <cstddef>
#include <string>

namespace cgibind {

// TEXT cut or padded with spaces to LENGTH bytes, as a COBOL field holds it.
inline std::string PADDED(std::string text, size_t length) {
  text.resize(length, ' ');
  return text;
}

// PIECE, TIMES times over.
inline std::string REPEAT(const std::string &piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// The value of a hex digit; 0 for any other byte, as the decoder counts it.
inline int HEX_VALUE(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace cgibind
